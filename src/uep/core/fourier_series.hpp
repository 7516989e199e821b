// A real periodic field given by its Fourier coefficients, evaluated with its
// gradient and Hessian at fractional positions.
//
// The phase of every term factorises over the three reciprocal axes,
// exp(2πi(h·f1 + k·f2 + l·f3)) = p1[h]·p2[k]·p3[l], so a point costs one
// table of phases per axis and one or two complex products per term instead
// of one complex exponential per term.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace tarvik::uep {

struct FourierSeries {
    // Miller indices (h, k, l) of each term; terms sharing (h, k) are best
    // kept next to each other, which saves a product per term.
    std::vector<std::array<int, 3>> index;
    // The value is Re Σ coefficient·exp(iG·r), so a term standing for itself
    // and its mirror -G carries twice its coefficient.
    std::vector<std::complex<double>> coefficient;
    // G in Cartesian coordinates (inverse of the length unit of r).
    std::vector<std::array<double, 3>> wavevector;
};

// What to compute: 0 the value, 1 also the gradient, 2 also the Hessian.
// `frac` holds n points (x, y, z); `value` n, `gradient` 3n and `hessian` 9n
// numbers are written (the last two only when asked for).
void evaluate(const FourierSeries& series, const double* frac, std::size_t n, int order,
              double* value, double* gradient, double* hessian);

}  // namespace tarvik::uep
