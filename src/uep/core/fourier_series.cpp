/*
 * Sums a Fourier series and its derivatives point by point. The constructor sorts the terms by (h,
 * k), cuts them into runs and records the index range of each axis. Evaluation fills one phase
 * table per axis for the point, sums over l within each run, then applies the run's shared phase.
 * The series is not modified after construction; the scratch tables belong to the thread, so
 * concurrent evaluations do not share them.
 */
#include "fourier_series.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvik::uep {

namespace {

// exp(2πi·h·f) for h in [lo, hi], as separate real and imaginary parts; h·f
// is reduced modulo 1 before the trigonometry so large indices keep full
// precision.
struct PhaseTable {
    int lo = 0;
    std::vector<double> re, im;

    // Fills entries for lo_ to hi inclusive. For h = -3 and f = 1.25, wrapped is 0.25 and turns is
    // -0.75, which becomes 0.25, so the entry is cos and sin of π/2. Dropping whole turns is
    // allowed because h is an integer.
    void fill(int lo_, int hi, double f) {
        lo = lo_;
        const auto n = static_cast<std::size_t>(hi - lo + 1);
        re.resize(n);
        im.resize(n);
        const double wrapped = f - std::floor(f);
        for (int h = lo; h <= hi; ++h) {
            double turns = h * wrapped;
            turns -= std::floor(turns);
            const double angle = 2.0 * std::numbers::pi * turns;
            re[static_cast<std::size_t>(h - lo)] = std::cos(angle);
            im[static_cast<std::size_t>(h - lo)] = std::sin(angle);
        }
    }
    double real(int h) const { return re[static_cast<std::size_t>(h - lo)]; }
    double imag(int h) const { return im[static_cast<std::size_t>(h - lo)]; }
};

struct Complex {
    double re = 0.0, im = 0.0;
};

// (a + ib)(c + id) written out: std::complex's product checks for infinities
// and NaNs on every call.
inline Complex times(double a, double b, const Complex& z) {
    return {a * z.re - b * z.im, a * z.im + b * z.re};
}

}  // namespace

FourierSeries::FourierSeries(const std::vector<Term>& terms, const std::array<Vec3, 3>& reciprocal)
    : b3_(reciprocal[2]) {
    std::vector<Term> sorted(terms);
    // Only h and k are compared; the stable sort keeps terms of equal (h, k) in input order, which
    // fixes the order of summation and hence the rounding.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Term& a, const Term& b) {
        return a.index[0] != b.index[0] ? a.index[0] < b.index[0] : a.index[1] < b.index[1];
    });
    for (std::size_t t = 0; t < sorted.size(); ++t) {
        const Term& term = sorted[t];
        const int h = term.index[0], k = term.index[1];
        // Equal (h, k) are adjacent after the sort, so comparing with the last run suffices. Terms
        // (1,0,0), (0,0,1), (1,0,2) sort to (0,0,1), (1,0,0), (1,0,2) and give the runs [0, 1) and
        // [1, 3).
        if (runs_.empty() || runs_.back().h != h || runs_.back().k != k) {
            Vec3 g;
            for (int a = 0; a < 3; ++a) {
                g[a] = h * reciprocal[0][a] + k * reciprocal[1][a];
            }
            runs_.push_back({h, k, t, t, g});
        }
        runs_.back().end = t + 1;
        l_.push_back(term.index[2]);
        c_re_.push_back(term.coefficient.real());
        c_im_.push_back(term.coefficient.imag());
        for (int a = 0; a < 3; ++a) {
            // Both limits start at 0, so the range includes 0 even when there are no terms. A
            // table's size follows the spread of the indices, not the number of terms: a lone h =
            // 500000 needs 500001 entries, refilled for each point.
            lo_[a] = std::min(lo_[a], term.index[a]);
            hi_[a] = std::max(hi_[a], term.index[a]);
        }
    }
}

// Order is a template parameter so that unneeded sums vanish from the inner loop. Pointers for
// derivatives above Order are not touched and may be null.
template <int Order>
void FourierSeries::evaluate_point(const double* frac, double* value, double* gradient,
                                   double* hessian) const {
    // Keeps the allocated capacity from one point to the next. The contents are left over from the
    // thread's last evaluation, possibly of another series, so all three tables must be filled
    // before use.
    thread_local std::array<PhaseTable, 3> tables;
    for (int a = 0; a < 3; ++a) {
        tables[a].fill(lo_[a], hi_[a], frac[a]);
    }
    // Shifted so that a signed l indexes directly; since lo is at most 0, the pointer lands on the
    // entry for l = 0, inside the table.
    const double* p3_re = tables[2].re.data() - tables[2].lo;
    const double* p3_im = tables[2].im.data() - tables[2].lo;
    const Vec3& b = b3_;
    double v = 0.0;
    Vec3 grad{};
    std::array<double, 6> hess{};  // xx, xy, xz, yy, yz, zz
    for (const Run& run : runs_) {
        // s[m] = Σ l^m · c · p3[l] over the run.
        Complex s[3];
        for (std::size_t t = run.begin; t < run.end; ++t) {
            const int l = l_[t];
            const double ld = l;
            const Complex z = times(c_re_[t], c_im_[t], {p3_re[l], p3_im[l]});
            s[0].re += z.re;
            s[0].im += z.im;
            if constexpr (Order >= 1) {
                s[1].re += ld * z.re;
                s[1].im += ld * z.im;
            }
            if constexpr (Order >= 2) {
                s[2].re += (ld * ld) * z.re;
                s[2].im += (ld * ld) * z.im;
            }
        }
        const double pair_re =
            tables[0].real(run.h) * tables[1].real(run.k) - tables[0].imag(run.h) * tables[1].imag(run.k);
        const double pair_im =
            tables[0].real(run.h) * tables[1].imag(run.k) + tables[0].imag(run.h) * tables[1].real(run.k);
        const Complex z0 = times(pair_re, pair_im, s[0]);
        v += z0.re;
        if constexpr (Order >= 1) {
            // d/dr Re(c·e^{iG·r}) = -G·Im(z), with G = g + l·b3.
            const Complex z1 = times(pair_re, pair_im, s[1]);
            const Vec3& g = run.g;
            for (int a = 0; a < 3; ++a) {
                // For a single term with c = 1, G = (2π, 0, 0) and f = (0.25, 0, 0), z is i, so
                // the value is 0 and the gradient -2π along x, the slope of cos(2πx) there.
                grad[a] -= g[a] * z0.im + b[a] * z1.im;
            }
            if constexpr (Order >= 2) {
                // d²/dr² = -G⊗G·Re(z) = -(g⊗g·Re z0 + (g⊗b3 + b3⊗g)·Re z1 + b3⊗b3·Re z2).
                const Complex z2 = times(pair_re, pair_im, s[2]);
                int e = 0;
                for (int x = 0; x < 3; ++x) {
                    for (int y = x; y < 3; ++y) {
                        hess[e++] -= g[x] * g[y] * z0.re + (g[x] * b[y] + b[x] * g[y]) * z1.re +
                                     b[x] * b[y] * z2.re;
                    }
                }
            }
        }
    }
    *value = v;
    if constexpr (Order >= 1) {
        std::copy(grad.begin(), grad.end(), gradient);
    }
    if constexpr (Order >= 2) {
        // Mirrors the six upper-triangle sums into a symmetric 3 by 3 matrix in row-major order.
        const double full[9] = {hess[0], hess[1], hess[2], hess[1], hess[3],
                                hess[4], hess[2], hess[4], hess[5]};
        std::copy(full, full + 9, hessian);
    }
}

void FourierSeries::evaluate(const double* frac, std::size_t n, int order, double* value,
                             double* gradient, double* hessian) const {
    for (std::size_t p = 0; p < n; ++p) {
        if (order == 0) {
            evaluate_point<0>(frac + 3 * p, value + p, nullptr, nullptr);
        } else if (order == 1) {
            evaluate_point<1>(frac + 3 * p, value + p, gradient + 3 * p, nullptr);
        } else {
            evaluate_point<2>(frac + 3 * p, value + p, gradient + 3 * p, hessian + 9 * p);
        }
    }
}

}  // namespace tarvik::uep
