// Numbers written as Python writes them: repr(float) and format(x, '.Nf').
#include "check.hpp"

#include "exporter/core/fixed_point.hpp"
#include "exporter/core/float_repr.hpp"

#include <cmath>
#include <string_view>

namespace core_tests {

namespace {

// repr switches to an exponent from 1e16 up and below 1e-4, so the table has a value on each side
// of both limits: 9999999999999998.0 and 1e+16, 0.0001 and 1e-05.
struct Repr {
    double value;
    std::string_view text;
};

// Python's repr() of each value.
constexpr Repr repr_cases[] = {
    {0.1, "0.1"},
    {2.0, "2.0"},
    {-0.0, "-0.0"},
    {1e16, "1e+16"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e-05, "1e-05"},
    {0.0001, "0.0001"},
    {123456789012345680.0, "1.2345678901234568e+17"},
    {5e-324, "5e-324"},
    {NAN, "nan"},
    {-INFINITY, "-inf"},
};

// 2.675 is stored slightly below the tie, so two decimals give 2.67, while 0.5 and 2.5 are exact
// ties and go to the even 0 and 2.
struct Fixed {
    double value;
    int decimals;
    std::string_view text;
};

// Python's format(value, '.Nf'): the exact binary value, halves to even.
constexpr Fixed fixed_cases[] = {
    {2.675, 2, "2.67"},
    {-0.0001, 3, "-0.000"},
    {0.5, 0, "0"},
    {1.5, 0, "2"},
    {2.5, 0, "2"},
    {1e20, 1, "100000000000000000000.0"},
};

}  // namespace

void exporter() {
    for (const Repr& c : repr_cases) {
        std::string out;
        tarvik::exporter::append_float_repr(out, c.value);
        check(out == c.text, "repr -> " + std::string(c.text) + ", got " + out);
    }
    for (const Fixed& c : fixed_cases) {
        char buffer[tarvik::exporter::fixed_capacity];
        const char* end = tarvik::exporter::write_fixed(buffer, c.value, c.decimals);
        // The length comes from the returned end pointer, not from a terminator; the cast gives
        // both ends one type, as the string's range constructor requires.
        const std::string out(static_cast<const char*>(buffer), end);
        check(out == c.text, "fixed -> " + std::string(c.text) + ", got " + out);
    }
}

}  // namespace core_tests
