// A real periodic field given by its Fourier coefficients, evaluated with its
// gradient and Hessian at fractional positions.
//
// The phase of every term factorises over the three reciprocal axes,
// exp(2πi(h·f1 + k·f2 + l·f3)) = p1[h]·p2[k]·p3[l]. Terms sharing (h, k)
// form a run whose wave vectors are G = G(h, k) + l·b3, so a run's share of
// the value, gradient and Hessian follows from three sums over its terms,
// Σ c·p3[l], Σ l·c·p3[l] and Σ l²·c·p3[l], each one complex product and sum
// per term, times p1[h]·p2[k] once.
#pragma once

#include <tarvik_num/numeric.hpp>

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace tarvik::uep {

using num::Vec3;

struct Term {
    std::array<int, 3> index;          // Miller indices (h, k, l)
    std::complex<double> coefficient;  // the value is Re Σ c·exp(iG·r): a term standing
                                       // for itself and its mirror -G carries 2c
};

class FourierSeries {
public:
    // `reciprocal` rows are b1, b2, b3 with the 2π included: G = h·b1 + k·b2 + l·b3.
    FourierSeries(const std::vector<Term>& terms, const std::array<Vec3, 3>& reciprocal);

    std::size_t size() const { return l_.size(); }

    // What to compute: 0 the value, 1 also the gradient, 2 also the Hessian,
    // Cartesian. `frac` holds n points (x, y, z); `value` n, `gradient` 3n
    // and `hessian` 9n numbers are written (the last two only when asked for).
    void evaluate(const double* frac, std::size_t n, int order, double* value, double* gradient,
                  double* hessian) const;

private:
    struct Run {
        int h, k;
        std::size_t begin, end;
        Vec3 g;  // h·b1 + k·b2
    };

    template <int Order>
    void evaluate_point(const double* frac, double* value, double* gradient, double* hessian) const;

    std::vector<Run> runs_;
    std::vector<int> l_;
    std::vector<double> c_re_, c_im_;
    Vec3 b3_{};
    std::array<int, 3> lo_{}, hi_{};
};

}  // namespace tarvik::uep
