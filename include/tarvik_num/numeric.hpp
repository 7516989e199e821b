// The numeric kit the module cores share: 3-vectors and 3×3 matrices, and the
// few scalar operations that must round exactly as numpy does.  Header-only,
// so that no module links another's code.
#pragma once

#include <array>
#include <cmath>

namespace tarvik::num {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // row-major: m[row][column]

// numpy.round / numpy.rint: nearest integer, halves to even, sign of zero kept.
inline double round_half_even(double x) {
    constexpr double two_52 = 4503599627370496.0;
    const double magnitude = std::fabs(x);
    if (!(magnitude < two_52)) {
        return x;  // already an integer, or inf / nan
    }
    return std::copysign((magnitude + two_52) - two_52, x);
}

// numpy.mod(x, 1.0): floor-style remainder in [0, 1], +0 for whole numbers.
// A tiny negative x gives exactly 1.0, as numpy's `r + 1.0` rounds there.
inline double wrap_unit(double x) {
    // Below 2**52 the remainder is x minus its truncation, exactly as fmod
    // gives it, at a fraction of fmod's cost.
    const double r = std::fabs(x) < 4503599627370496.0
                         ? x - static_cast<double>(static_cast<long long>(x))
                         : std::fmod(x, 1.0);
    if (r < 0.0) {
        return r + 1.0;
    }
    return r == 0.0 ? 0.0 : r;
}

inline Vec3 wrap_unit(const Vec3& x) { return {wrap_unit(x[0]), wrap_unit(x[1]), wrap_unit(x[2])}; }

// x.dot(y) for 3-vectors as OpenBLAS's ddot evaluates it: the first product
// rounded, each further one fused into the running sum.
inline double ordered_dot(const Vec3& x, const Vec3& y) {
    return std::fma(x[2], y[2], std::fma(x[1], y[1], x[0] * y[0]));
}

}  // namespace tarvik::num
