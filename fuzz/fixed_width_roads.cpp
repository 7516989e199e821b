// Fuzz driver for the cube scanner's ways of reading fixed-width text: whole
// lines by AVX-512 blocks, by AVX2 pairs, and slot by slot (each where the
// processor has it), against whitespace splitting and strtod.  Every input is
// a fixed-width cube body with random bytes changed, inserted or dropped,
// fed in pieces of random length; all roads must give the same values bit for
// bit, and those of strtod when every field is a number.  Built with the
// sanitizers, so a read beyond a piece stops the run:
//
//   fuzz/roads.sh [iterations] [seed]
#include "potgrid/core/cube_scanner.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pg = tarvik::potgrid;

namespace {

struct Delegate {
    std::uint64_t count;
    mutable bool all_numbers = true;

    // str.isspace() of the one-byte characters above ASCII.
    bool is_wide_space(std::uint32_t c) const { return c == 0x85 || c == 0xA0; }

    template <class Char>
    double unusual_value(const Char* text, std::size_t length) const {
        const std::string field(text, text + length);
        char* stop = nullptr;
        const double v = std::strtod(field.c_str(), &stop);
        if (stop != field.c_str() + field.size()) {
            all_numbers = false;
            return std::nan("");
        }
        return v;
    }

    pg::GridPlan header(const pg::HeaderFields&) { return {0, count, count}; }

    [[noreturn]] void too_short() const { std::abort(); }
};

std::vector<std::uint32_t> scan(const std::string& text, std::uint64_t count,
                                pg::LineReading reading, const std::vector<std::size_t>& cuts,
                                bool& all_numbers) {
    Delegate delegate{count};
    pg::CubeScanner<Delegate> scanner(delegate, reading);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // Each piece in its own allocation, so that a read past it is caught.
        std::vector<unsigned char> piece(text.begin() + at, text.begin() + cut);
        scanner.feed(piece.data(), piece.size());
        at = cut;
    }
    scanner.finish();
    all_numbers = delegate.all_numbers;
    pg::GridValues& values = scanner.values();
    const std::size_t kept = std::min<std::uint64_t>(values.count(), count);
    float* data = values.release();
    std::vector<std::uint32_t> out(kept);
    if (kept) {
        std::memcpy(out.data(), data, kept * sizeof(float));
    }
    std::free(data);
    return out;
}

// Whitespace splitting and strtod, as float32: the plain way.
std::vector<std::uint32_t> plain(const std::string& body, std::uint64_t count, bool& all_numbers) {
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    auto blank = [](unsigned char c) {
        return (c >= 9 && c <= 13) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
    };
    all_numbers = true;
    while (at < body.size()) {
        while (at < body.size() && blank(static_cast<unsigned char>(body[at]))) {
            ++at;
        }
        std::size_t stop = at;
        while (stop < body.size() && !blank(static_cast<unsigned char>(body[stop]))) {
            ++stop;
        }
        if (stop == at) {
            break;
        }
        const std::string field = body.substr(at, stop - at);
        char* end = nullptr;
        const float f = static_cast<float>(std::strtod(field.c_str(), &end));
        // strtod takes hexadecimal and "infinity" spellings float() refuses.
        all_numbers &=
            end == field.c_str() + field.size() && field.find_first_of("xXpP") == std::string::npos;
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        if (out.size() < count) {
            out.push_back(bits);
        }
        at = stop;
    }
    return out;
}

const char* const formats[] = {"%13.5E", "%12.4E", "%15.7e", "%17.8E", "%11.3E",
                               "%9.1E",  "%14.6E", "%10.6f", "%12.8f", "%16.9E"};
const char odd_bytes[] = " \t\n\r\v+-Ee.0123456789x\x80\xa0\xff";

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 20000;
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::normal_distribution<double> normal;
    long compared = 0;
    for (long it = 0; it < iterations; ++it) {
        const char* format = formats[pick(std::size(formats))];
        const bool fixed_point = std::strchr(format, 'f') != nullptr;
        const std::size_t per_line = 1 + pick(16);
        const std::size_t column = 1 + pick(300);
        const std::size_t count = 1 + pick(2000);
        std::string body;
        char field[64];
        std::size_t in_line = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int decade =
                fixed_point ? -static_cast<int>(pick(7)) : static_cast<int>(pick(81)) - 40;
            std::snprintf(field, sizeof field, format, normal(rng) * std::pow(10.0, decade));
            body += field;
            if (++in_line == per_line || (k + 1) % column == 0) {
                body += '\n';
                in_line = 0;
            }
        }
        for (std::size_t m = pick(4); m > 0 && !body.empty(); --m) {
            const std::size_t at = pick(body.size());
            const char odd = odd_bytes[pick(sizeof odd_bytes - 1)];
            switch (pick(3)) {
                case 0:
                    body[at] = odd;
                    break;
                case 1:
                    body.insert(body.begin() + at, odd);
                    break;
                default:
                    body.erase(at, 1);
                    break;
            }
        }
        const std::string text = "c\nc\n0 0 0 0\n1 0 0 0\n1 0 0 0\n1 0 0 0\n" + body;
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size();) {
            at = std::min(text.size(), at + 1 + pick(pick(2) ? 70000 : 200));
            cuts.push_back(at);
        }
        bool numbers = true;
        const auto slot_by_slot = scan(text, count, pg::LineReading::slot_by_slot, cuts, numbers);
        for (pg::LineReading reading : {pg::LineReading::widest, pg::LineReading::avx2}) {
            bool also = true;
            if (scan(text, count, reading, cuts, also) != slot_by_slot || also != numbers) {
                std::fprintf(stderr, "roads differ: iteration %ld, reading %d\n", it,
                             static_cast<int>(reading));
                return 1;
            }
        }
        bool plain_numbers = true;
        const auto expected = plain(body, count, plain_numbers);
        if (numbers && plain_numbers) {
            ++compared;
            if (expected != slot_by_slot) {
                std::fprintf(stderr, "values differ from strtod: iteration %ld\n", it);
                return 1;
            }
        }
    }
    std::printf("%ld inputs, all roads agree; %ld compared with strtod\n", iterations, compared);
    return 0;
}
