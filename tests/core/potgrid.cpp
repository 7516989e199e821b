// The cube scanner on text that arrives in pieces cut anywhere, and the unit
// table of the grid loader.
#include "check.hpp"

#include "potgrid/core/cube_scanner.hpp"
#include "potgrid/core/energy_units.hpp"
#include "potgrid/core/plain_ascii.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace core_tests {

namespace {

// What the interpreter decides in the module, decided plainly here: the
// header's integers, and no field the fast path declines.
struct PlainDelegate {
    bool is_wide_space(std::uint32_t) const { return false; }

    // No field of the text below should come here. These tests do not catch the exception, so it
    // would not be counted as a failed check.
    template <class Char>
    double unusual_value(const Char*, std::size_t) const {
        throw std::runtime_error("unusual value");
    }

    // The first integer is the number of atom lines and the other three are the grid's sizes. For
    // the text below they are 1, 2, 1 and 2, which gives the plan {1, 4, 4}.
    tarvik::potgrid::GridPlan header(const tarvik::potgrid::HeaderFields& fields) {
        std::uint64_t n[4];
        for (std::size_t k = 0; k < 4; ++k) {
            n[k] = std::stoull(std::string(fields[k].begin(), fields[k].end()));
        }
        return {n[0], n[1] * n[2] * n[3], n[1] * n[2] * n[3]};
    }

    [[noreturn]] void too_short() const { throw std::runtime_error("too short"); }
};

// The values mix E and e, spaces, a tab and line ends, and 1e3 has no decimal point; their number
// must stay 2 * 1 * 2 = 4 to match the header.
constexpr std::string_view cube =
    "comment\ncomment\n"
    "1 0.0 0.0 0.0\n2 1.0 0.0 0.0\n1 0.0 1.0 0.0\n2 0.0 0.0 1.0\n"
    "29 29.0 0.0 0.0 0.0\n"
    "  1.5E-01 -2.25e+00\t0.5\n1e3\n";

// piece must not be zero, or the loop would never advance. The last piece may be shorter, since
// substr stops at the end of the text.
std::vector<float> scan(std::size_t piece) {
    PlainDelegate delegate;
    tarvik::potgrid::CubeScanner<PlainDelegate> scanner(delegate);
    for (std::size_t at = 0; at < cube.size(); at += piece) {
        const std::string_view part = cube.substr(at, piece);
        scanner.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    scanner.finish();
    tarvik::potgrid::GridValues& values = scanner.values();
    const std::size_t count = values.count();
    // The released buffer belongs to this function, so the values are copied out before it is
    // freed.
    float* data = values.release();
    std::vector<float> out(data, data + count);
    std::free(data);
    return out;
}

// An empty factor means that the name must not be recognised.
struct Unit {
    std::string_view name;
    std::optional<double> factor;
};

const Unit unit_cases[] = {
    {"ev", 1.0},
    {"ry", tarvik::potgrid::ry_to_ev},
    {"hartrees", tarvik::potgrid::hartree_to_ev},
    {"a.u.", tarvik::potgrid::hartree_to_ev},
    {"Ry", std::nullopt},  // the caller lower-cases
    {"ry ", std::nullopt},
    {"", std::nullopt},
};

}  // namespace

void potgrid() {
    const std::vector<float> expected = {0.15f, -2.25f, 0.5f, 1000.0f};
    // Pieces of one byte cut inside every number, while the last size feeds the whole text at
    // once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, cube.size()}) {
        check(scan(piece) == expected, "cube values in pieces of " + std::to_string(piece));
    }
    // A carriage return or a byte from 0x80 up, in a block of 32 or after it.
    const std::string plain(70, '7');
    check(tarvik::potgrid::plain_ascii(reinterpret_cast<const unsigned char*>(plain.data()),
                                       plain.size()),
          "plain ASCII is plain");
    // The 70 bytes make two blocks of 32 and a tail of 6: 0 and 31 are the ends of the first
    // block, 40 is in the second and 69 ends the tail.
    for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{40}, std::size_t{69}}) {
        for (char odd : {'\r', '\x80', '\xff'}) {
            std::string text = plain;
            text[at] = odd;
            check(!tarvik::potgrid::plain_ascii(
                      reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                  "byte " + std::to_string(static_cast<unsigned char>(odd)) + " at " +
                      std::to_string(at) + " is not plain");
        }
    }
    for (const Unit& c : unit_cases) {
        // Both sides are optionals, so an unknown name matches only nullopt and a known one must
        // give exactly the same double.
        check(tarvik::potgrid::unit_factor(c.name) == c.factor,
              "unit factor of '" + std::string(c.name) + "'");
    }
}

}  // namespace core_tests
