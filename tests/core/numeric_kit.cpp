// numpy.mod(x, 1.0), numpy.rint and x.dot(y) as numpy gives them, including
// the cases where a plainer formula differs in the last bit or the sign.
#include "check.hpp"

#include <tarvik_num/numeric.hpp>

#include <cmath>
#include <limits>

namespace core_tests {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Scalar {
    double x;
    double expected;
};

constexpr Scalar wrap_cases[] = {
    {0.25, 0.25},
    {-0.25, 0.75},
    {1.0, 0.0},
    {-1.0, 0.0},
    {-0.0, 0.0},  // +0, never -0
    {-1e-20, 1.0},  // the remainder + 1.0 rounds up to exactly 1.0
    {-4503599627370495.5, 0.5},
    {4503599627370497.0, 0.0},  // beyond 2**52, through fmod
    {nan, nan},
    {inf, nan},
};

constexpr Scalar round_cases[] = {
    {0.5, 0.0},
    {1.5, 2.0},
    {2.5, 2.0},
    {-0.5, -0.0},
    {-2.5, -2.0},
    {0.49999999999999994, 0.0},
    {4503599627370495.5, 4503599627370496.0},
    {1e300, 1e300},
    {-inf, -inf},
};

struct Dot {
    tarvik::num::Vec3 x;
    tarvik::num::Vec3 y;
    double expected;
};

// The first product is rounded, the next ones fused: 1 + 2**-27 squared keeps
// its 2**-54 only when it is not the first term.
const Dot dot_cases[] = {
    {{1.0, 1.0 + 0x1p-27, 0.0}, {-1.0, 1.0 + 0x1p-27, 0.0}, 0x1p-26 + 0x1p-54},
    {{1.0 + 0x1p-27, 0.0, 1.0}, {1.0 + 0x1p-27, 0.0, -1.0}, 0x1p-26},
};

}  // namespace

void numeric_kit() {
    for (const Scalar& c : wrap_cases) {
        check(same_bits(tarvik::num::wrap_unit(c.x), c.expected),
              "wrap_unit(" + std::to_string(c.x) + ")");
    }
    for (const Scalar& c : round_cases) {
        check(same_bits(tarvik::num::round_half_even(c.x), c.expected),
              "round_half_even(" + std::to_string(c.x) + ")");
    }
    for (const Dot& c : dot_cases) {
        check(same_bits(tarvik::num::ordered_dot(c.x, c.y), c.expected), "ordered_dot");
    }
}

}  // namespace core_tests
