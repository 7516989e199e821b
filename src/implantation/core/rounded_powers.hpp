// Operations spelled the way Python evaluates them, so that the C++ results
// agree bit for bit with the equivalent Python expressions.
#pragma once

#include <cmath>
#include <cstddef>

namespace tarvik::implantation {

// Python's float ** float calls the C library's pow, which is not always the
// rounded product for an exponent of 2 or 3; the opaque exponent keeps the
// compiler from folding the call into multiplications.
inline double python_pow(double x, double y) {
    volatile double exponent = y;
    return std::pow(x, exponent);
}

namespace detail {

// a * b == rounded + the returned error, exactly (Dekker's product; needs
// uncontracted arithmetic and no overflow or underflow on the way).
inline double product_error(double a, double b, double rounded) {
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    double ca = splitter * a;
    double a_hi = ca - (ca - a);
    double a_lo = a - a_hi;
    double cb = splitter * b;
    double b_hi = cb - (cb - b);
    double b_lo = b - b_hi;
    return a_lo * b_lo - (((rounded - a_hi * b_hi) - a_lo * b_hi) - a_hi * b_lo);
}

// glibc's pow rounds an approximation of x^y that lies within 0.009 ulp of
// the exact power, plus 1.5 * 2^-15 ulp per unit of |y ln x| from its
// logarithm (0.509 ulp and 1.5 * 2^-68 in its sources): under 0.011 ulp for
// results within 2^-48 .. 2^48.  When the exact power lies within 0.48 of the
// smaller neighbouring gap from the rounded product, that approximation
// rounds to the product too; the margin is not negative then.
inline double pow_margin(double rounded, double residual) {
    double magnitude = std::fabs(rounded);
    // The next double towards zero, exactly, for a normal magnitude.
    double below = magnitude * (1.0 - 0x1p-53);
    return 0.48 * (magnitude - below) - std::fabs(residual);
}

// Outside 2^-48 .. 2^48 (and for NaN) pow itself is called.
inline bool product_is_pow(double rounded, double margin) {
    double magnitude = std::fabs(rounded);
    return margin >= 0.0 && magnitude > 0x1p-48 && magnitude < 0x1p+48;
}

// x^3 to double precision as a rounded value plus a residual: the product
// (x * x) * x may be more than half a gap off, so its error is folded in.
struct Cube {
    double rounded;
    double residual;
};

inline Cube exact_cube(double x) {
    double square = x * x;
    double cube = square * x;
    double error = product_error(square, x, cube) + product_error(x, x, square) * x;
    double rounded = cube + error;
    return {rounded, error - (rounded - cube)};
}

}  // namespace detail

// x ** 2 as Python computes it, with pow called only near a rounding tie.
inline double python_square(double x) {
    double square = x * x;
    return detail::product_is_pow(square,
                                  detail::pow_margin(square, detail::product_error(x, x, square)))
               ? square
               : python_pow(x, 2.0);
}

inline constexpr std::size_t max_batch = 256;

// out[i] = x[i] ** 2 (or ** 3) as Python computes it, for n <= max_batch
// values.  The products and their checks run without a branch (and so
// vectorise); pow follows for the few values near a rounding tie.
template <int exponent>
void python_powers(const double* __restrict x, double* __restrict out, std::size_t n) {
    static_assert(exponent == 2 || exponent == 3);
    double margin[max_batch];
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (exponent == 2) {
            double square = x[i] * x[i];
            out[i] = square;
            margin[i] = detail::pow_margin(square, detail::product_error(x[i], x[i], square));
        } else {
            detail::Cube cube = detail::exact_cube(x[i]);
            out[i] = cube.rounded;
            margin[i] = detail::pow_margin(cube.rounded, cube.residual);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!detail::product_is_pow(out[i], margin[i])) {
            out[i] = python_pow(x[i], double(exponent));
        }
    }
}

// max(a, b): b only when b > a, so a NaN in a is kept.
inline double python_max(double a, double b) { return b > a ? b : a; }

}  // namespace tarvik::implantation
