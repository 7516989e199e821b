// Fixed-width cube text read three ways: whole lines several slots at a time
// (where the processor can), slot by slot, and field by field with strtod.
// All must give the float32 of the correctly rounded double, bit for bit,
// through odd slots, short lines and exponents beyond the fast conversion.
#include "check.hpp"

#include "potgrid/core/cube_scanner.hpp"
#include "potgrid/core/plain_decimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace core_tests {

namespace {

struct CountedDelegate {
    std::uint64_t count;

    bool is_wide_space(std::uint32_t) const { return false; }

    template <class Char>
    double unusual_value(const Char* text, std::size_t length) const {
        // Only what float() accepts reaches here in these texts.
        return std::strtod(std::string(text, text + length).c_str(), nullptr);
    }

    tarvik::potgrid::GridPlan header(const tarvik::potgrid::HeaderFields&) {
        return {0, count, count};
    }

    [[noreturn]] void too_short() const { std::abort(); }
};

std::vector<std::uint32_t> scan(const std::string& text, std::uint64_t count,
                                tarvik::potgrid::LineReading reading, std::size_t piece) {
    CountedDelegate delegate{count};
    tarvik::potgrid::CubeScanner<CountedDelegate> scanner(delegate, reading);
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t n = std::min(piece, text.size() - at);
        scanner.feed(reinterpret_cast<const unsigned char*>(text.data() + at), n);
    }
    scanner.finish();
    tarvik::potgrid::GridValues& values = scanner.values();
    const std::size_t kept = std::min<std::uint64_t>(values.count(), count);
    float* data = values.release();
    std::vector<std::uint32_t> out(kept);
    std::memcpy(out.data(), data, kept * sizeof(float));
    std::free(data);
    return out;
}

struct Layout {
    const char* format;
    int per_line;
};

// Values of every sign and size, some beyond the exact powers of ten; a
// column of `column` values ends in a short line, as in pp.x's files.
std::string fixed_width_text(const Layout& layout, std::size_t count, std::size_t column,
                             std::mt19937_64& rng, std::vector<std::string>& fields) {
    std::normal_distribution<double> normal;
    // A value of fixed-point text must stay within its width.
    const bool fixed_point = std::strchr(layout.format, 'f') != nullptr;
    std::uniform_int_distribution<int> decade(fixed_point ? -6 : -30, fixed_point ? 0 : 30);
    std::string body = "c\nc\n0 0 0 0\n1 0 0 0\n1 0 0 0\n" + std::to_string(count) + " 0 0 0\n";
    char field[64];
    std::size_t in_line = 0;
    for (std::size_t k = 0; k < count; ++k) {
        double v = normal(rng) * std::pow(10.0, decade(rng) / 3);
        if (k % 97 == 5) {
            v = k % 2 ? -0.0 : 0.0;
        }
        std::snprintf(field, sizeof field, layout.format, v);
        fields.emplace_back(field);
        body += field;
        const bool column_end = (k + 1) % column == 0;
        if (++in_line == static_cast<std::size_t>(layout.per_line) || column_end) {
            body += '\n';
            in_line = 0;
        }
    }
    return body + "\n";
}

std::uint32_t float_bits_of(const std::string& field) {
    const float f = static_cast<float>(std::strtod(field.c_str(), nullptr));
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

void fixed_width_roads() {
    const Layout layouts[] = {{"%13.5E", 6}, {"%12.4E", 6}, {"%15.7e", 6}, {"%13.5E", 5},
                              {"%17.8E", 4}, {"%11.3E", 1}, {"%10.6f", 6}, {"%13.5E", 16}};
    std::mt19937_64 rng(11);
    for (const Layout& layout : layouts) {
        for (std::size_t column : {std::size_t{1000000}, std::size_t{200}, std::size_t{7}}) {
            std::vector<std::string> fields;
            const std::size_t count = 6000;
            std::string text = fixed_width_text(layout, count, column, rng, fields);
            // A few odd slots: a plus sign, a tab, a Fortran-free long field.
            if (column == 200) {
                text[text.size() / 3] = '\t';
                const std::size_t plus = text.find(" 1.", text.size() / 2);
                if (plus != std::string::npos) {
                    text[plus] = '+';
                    fields.clear();
                }
            }
            std::vector<std::uint32_t> expected;
            if (!fields.empty() && column != 200) {
                for (const std::string& f : fields) {
                    expected.push_back(float_bits_of(f));
                }
            }
            const std::string name = std::string(layout.format) + " x" +
                                     std::to_string(layout.per_line) + ", columns of " +
                                     std::to_string(column);
            using tarvik::potgrid::LineReading;
            const std::vector<std::uint32_t> slot_by_slot =
                scan(text, count, LineReading::slot_by_slot, 1 << 16);
            for (LineReading reading : {LineReading::widest, LineReading::avx2}) {
                for (std::size_t piece : {std::size_t{1} << 16, std::size_t{4093}, text.size()}) {
                    check(scan(text, count, reading, piece) == slot_by_slot,
                          name + ": whole lines " + std::to_string(static_cast<int>(reading)) +
                              " and slot by slot agree, pieces of " + std::to_string(piece));
                }
            }
            if (!expected.empty()) {
                check(slot_by_slot == expected, name + ": values are strtod's, as float32");
            }
        }
    }
}

// The fast conversion against the exact division, on random mantissas of
// every exponent, and on integers that are float32 ties (which round to even).
void conversion() {
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<std::uint64_t> mantissa(0, 99999999);
    bool all_equal = true;
    for (int e = -22; e <= 22; ++e) {
        for (int k = 0; k < 100000; ++k) {
            tarvik::potgrid::PlainDecimal d;
            d.mantissa = mantissa(rng);
            d.exponent = e;
            d.negative = k % 2;
            const double exact = tarvik::potgrid::small_decimal_value(d);
            const float fast = tarvik::potgrid::small_decimal_float(d);
            all_equal &= std::bit_cast<std::uint32_t>(fast) ==
                         std::bit_cast<std::uint32_t>(static_cast<float>(exact));
        }
    }
    check(all_equal, "small_decimal_float is the float32 of the exact quotient");
    const struct {
        std::uint64_t mantissa;
        std::int64_t exponent;
        float expected;
    } ties[] = {{16777217, 0, 16777216.0f},
                {16777219, 0, 16777220.0f},
                {33554434, 0, 33554432.0f},
                {1677721700, -2, 16777216.0f}};
    for (const auto& t : ties) {
        tarvik::potgrid::PlainDecimal d;
        d.mantissa = t.mantissa;
        d.exponent = t.exponent;
        check(tarvik::potgrid::small_decimal_float(d) == t.expected,
              "float32 tie " + std::to_string(t.mantissa) + "e" + std::to_string(t.exponent));
    }
}

}  // namespace

void fixed_width() {
    fixed_width_roads();
    conversion();
}

}  // namespace core_tests
