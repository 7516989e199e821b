#include "fourier_series.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvik::uep {

namespace {

using Complex = std::complex<double>;

// exp(2πi·h·f) for h in [lo, hi]; h·f is reduced modulo 1 before the
// trigonometry so large indices keep full precision.
struct PhaseTable {
    int lo = 0;
    std::vector<Complex> phase;

    void fill(int lo_, int hi, double f) {
        lo = lo_;
        phase.resize(static_cast<std::size_t>(hi - lo + 1));
        const double wrapped = f - std::floor(f);
        for (int h = lo; h <= hi; ++h) {
            double turns = h * wrapped;
            turns -= std::floor(turns);
            phase[static_cast<std::size_t>(h - lo)] = std::polar(1.0, 2.0 * std::numbers::pi * turns);
        }
    }
    const Complex& operator[](int h) const { return phase[static_cast<std::size_t>(h - lo)]; }
};

struct Accumulator {
    double value = 0.0;
    std::array<double, 3> gradient{};
    std::array<double, 6> hessian{};  // xx, xy, xz, yy, yz, zz
};

// (a + ib)(c + id) written out: std::complex's product checks for infinities
// and NaNs on every call, which would dominate this loop.
inline void multiply(double a, double b, double c, double d, double& re, double& im) {
    re = a * c - b * d;
    im = a * d + b * c;
}

void add_point(const FourierSeries& s, const std::array<PhaseTable, 3>& tables, int order,
               Accumulator& acc) {
    const std::size_t terms = s.index.size();
    int last_h = 0, last_k = 0;
    double pair_re = 0.0, pair_im = 0.0;
    bool have_pair = false;
    for (std::size_t t = 0; t < terms; ++t) {
        const auto& hkl = s.index[t];
        if (!have_pair || hkl[0] != last_h || hkl[1] != last_k) {
            last_h = hkl[0];
            last_k = hkl[1];
            const Complex& p1 = tables[0][last_h];
            const Complex& p2 = tables[1][last_k];
            multiply(p1.real(), p1.imag(), p2.real(), p2.imag(), pair_re, pair_im);
            have_pair = true;
        }
        const Complex& p3 = tables[2][hkl[2]];
        double phase_re, phase_im, re, im;
        multiply(pair_re, pair_im, p3.real(), p3.imag(), phase_re, phase_im);
        const Complex& c = s.coefficient[t];
        multiply(c.real(), c.imag(), phase_re, phase_im, re, im);
        acc.value += re;
        if (order < 1) {
            continue;
        }
        // d/dr Re(c·e^{iG·r}) = -G·Im(z); d²/dr² = -G⊗G·Re(z).
        const auto& g = s.wavevector[t];
        acc.gradient[0] -= g[0] * im;
        acc.gradient[1] -= g[1] * im;
        acc.gradient[2] -= g[2] * im;
        if (order < 2) {
            continue;
        }
        const double gx = g[0] * re, gy = g[1] * re, gz = g[2] * re;
        acc.hessian[0] -= gx * g[0];
        acc.hessian[1] -= gx * g[1];
        acc.hessian[2] -= gx * g[2];
        acc.hessian[3] -= gy * g[1];
        acc.hessian[4] -= gy * g[2];
        acc.hessian[5] -= gz * g[2];
    }
}

}  // namespace

void evaluate(const FourierSeries& series, const double* frac, std::size_t n, int order,
              double* value, double* gradient, double* hessian) {
    std::array<int, 3> lo{0, 0, 0}, hi{0, 0, 0};
    for (const auto& hkl : series.index) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], hkl[a]);
            hi[a] = std::max(hi[a], hkl[a]);
        }
    }
    std::array<PhaseTable, 3> tables;
    for (std::size_t p = 0; p < n; ++p) {
        for (int a = 0; a < 3; ++a) {
            tables[a].fill(lo[a], hi[a], frac[3 * p + a]);
        }
        Accumulator acc;
        add_point(series, tables, order, acc);
        value[p] = acc.value;
        if (order >= 1) {
            std::copy(acc.gradient.begin(), acc.gradient.end(), gradient + 3 * p);
        }
        if (order >= 2) {
            const auto& h = acc.hessian;
            const double full[9] = {h[0], h[1], h[2], h[1], h[3], h[4], h[2], h[4], h[5]};
            std::copy(full, full + 9, hessian + 9 * p);
        }
    }
}

}  // namespace tarvik::uep
