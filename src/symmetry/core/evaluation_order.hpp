// Scalar arithmetic in the evaluation order numpy uses for the operations
// the engine is defined by, so that every result agrees with numpy to the
// last bit.  The orders were read off numpy 2 with its OpenBLAS on x86-64
// (the tests hold them against numpy itself): a dot product of three doubles
// is a fused multiply-add chain from the left, a row of a matrix-vector
// product a fused chain that starts with the middle term, and a reduction sum
// of three doubles adds from the left.
#pragma once

#include <tarvik_num/numeric.hpp>

#include <cmath>

namespace tarvik::symmetry {

using num::round_half_even;
using num::Vec3;
using num::wrap_unit;

// x.dot(x) for a 3-vector, as OpenBLAS's ddot evaluates it.
inline double dot_self(const Vec3& x) { return num::ordered_dot(x, x); }

// One row of numpy's `matrix @ vector` for a 3×3 matrix, as OpenBLAS's dgemv
// evaluates it.
inline double row_times(const double* row, const Vec3& v) {
    return std::fma(row[2], v[2], std::fma(row[0], v[0], row[1] * v[1]));
}

// numpy.linalg.norm of a 3-vector: sqrt(x.dot(x)).
inline double norm(const Vec3& x) { return std::sqrt(dot_self(x)); }

// numpy.var of three values: mean by a left-to-right sum over 3, then the
// mean of the squared deviations the same way.
inline double variance(const Vec3& p) {
    const double mean = ((p[0] + p[1]) + p[2]) / 3.0;
    const double d0 = p[0] - mean, d1 = p[1] - mean, d2 = p[2] - mean;
    return ((d0 * d0 + d1 * d1) + d2 * d2) / 3.0;
}

// numpy.round(x, 4): scale, round half to even, scale back.
inline double round_4(double x) { return round_half_even(x * 10000.0) / 10000.0; }

// One component of numpy.isclose(x, y, rtol=1e-05, atol=atol).
inline bool isclose(double x, double y, double atol) {
    return (std::fabs(x - y) <= atol + 1e-05 * std::fabs(y) && std::isfinite(y)) || x == y;
}

}  // namespace tarvik::symmetry
