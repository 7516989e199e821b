#include "linalg3.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace tarvik::optimization {

double dot(const double* x, const double* y, std::size_t n) {
    if (n == 0) {
        return 0.0;
    }
    double sum = x[0] * y[0];
    for (std::size_t i = 1; i < n; ++i) {
        sum = std::fma(x[i], y[i], sum);
    }
    return sum;
}

double dot(const Vec3& x, const Vec3& y) { return num::ordered_dot(x, y); }

double norm(const double* x, std::size_t n) { return std::sqrt(dot(x, x, n)); }

double norm(const Vec3& x) { return norm(x.data(), 3); }

Vec3 row_times_matrix(const Vec3& v, const Mat3& m) {
    Vec3 out{};
    for (int j = 0; j < 3; ++j) {
        out[j] = std::fma(v[2], m[2][j], std::fma(v[1], m[1][j], v[0] * m[0][j]));
    }
    return out;
}

bool all_finite(const Mat3& m) {
    for (const Vec3& row : m) {
        for (double v : row) {
            if (!std::isfinite(v)) {
                return false;
            }
        }
    }
    return true;
}

namespace {

using Symmetric = double[3][3];

// One Jacobi rotation that zeroes a[p][q] (and a[q][p]).  After the first
// sweeps an element too small to change either diagonal entry is dropped
// instead, which ends the iteration.
void annihilate(Symmetric& a, int p, int q, int sweep) {
    const double apq = a[p][q];
    if (apq == 0.0) {
        return;
    }
    const double app = a[p][p];
    const double aqq = a[q][q];
    const double g = 100.0 * std::fabs(apq);
    if (sweep > 3 && std::fabs(app) + g == std::fabs(app) && std::fabs(aqq) + g == std::fabs(aqq)) {
        a[p][q] = a[q][p] = 0.0;
        return;
    }
    const double gap = aqq - app;
    double t;  // tangent of the rotation angle, the smaller root
    if (std::fabs(gap) + g == std::fabs(gap)) {
        t = apq / gap;
    } else {
        const double theta = 0.5 * gap / apq;
        t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
        if (theta < 0.0) {
            t = -t;
        }
    }
    const double c = 1.0 / std::sqrt(1.0 + t * t);
    const double s = t * c;
    const double tau = s / (1.0 + c);
    const double shift = t * apq;
    a[p][p] = app - shift;
    a[q][q] = aqq + shift;
    a[p][q] = a[q][p] = 0.0;
    const int r = 3 - p - q;
    const double arp = a[r][p];
    const double arq = a[r][q];
    a[r][p] = a[p][r] = arp - s * (arq + arp * tau);
    a[r][q] = a[q][r] = arq + s * (arp - arq * tau);
}

}  // namespace

Vec3 symmetric_eigenvalues_lower(const Mat3& m) {
    Symmetric a;
    double largest = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            a[i][j] = i >= j ? m[i][j] : m[j][i];
            largest = std::max(largest, std::fabs(a[i][j]));
        }
    }
    if (largest == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    // A power-of-two scale keeps the rotations clear of overflow and
    // underflow without changing any significant bit.
    int exponent = 0;
    std::frexp(largest, &exponent);
    for (auto& row : a) {
        for (double& v : row) {
            v = std::ldexp(v, -exponent);
        }
    }
    constexpr int max_sweeps = 100;
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        if (a[0][1] == 0.0 && a[0][2] == 0.0 && a[1][2] == 0.0) {
            break;
        }
        annihilate(a, 0, 1, sweep);
        annihilate(a, 0, 2, sweep);
        annihilate(a, 1, 2, sweep);
    }
    Vec3 eigenvalues{std::ldexp(a[0][0], exponent), std::ldexp(a[1][1], exponent),
                     std::ldexp(a[2][2], exponent)};
    std::sort(eigenvalues.begin(), eigenvalues.end());
    return eigenvalues;
}

// Left-looking (Crout) LU as OpenBLAS's getf2 performs it: each column is
// brought up to date with dot products against the finished columns, then
// its pivot is the first entry of largest magnitude, and the multipliers are
// scaled by the pivot's reciprocal.  The triangular solves fuse their
// updates likewise.
std::optional<Vec3> solve(const Mat3& a_in, const Vec3& b) {
    Mat3 a = a_in;
    std::array<int, 3> pivot{};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < j; ++i) {
            std::swap(a[i][j], a[pivot[i]][j]);
        }
        for (int i = 1; i < 3; ++i) {
            const int terms = std::min(i, j);
            if (terms > 0) {
                Vec3 left{}, up{};
                for (int k = 0; k < terms; ++k) {
                    left[k] = a[i][k];
                    up[k] = a[k][j];
                }
                a[i][j] -= dot(left.data(), up.data(), static_cast<std::size_t>(terms));
            }
        }
        int p = j;
        for (int i = j + 1; i < 3; ++i) {
            if (std::fabs(a[i][j]) > std::fabs(a[p][j])) {
                p = i;
            }
        }
        pivot[j] = p;
        if (a[p][j] == 0.0) {
            return std::nullopt;
        }
        if (p != j) {
            for (int k = 0; k <= j; ++k) {
                std::swap(a[j][k], a[p][k]);
            }
        }
        const double diagonal = a[j][j];
        if (std::fabs(diagonal) >= DBL_MIN) {
            const double reciprocal = 1.0 / diagonal;
            for (int i = j + 1; i < 3; ++i) {
                a[i][j] *= reciprocal;
            }
        } else {
            for (int i = j + 1; i < 3; ++i) {
                a[i][j] /= diagonal;
            }
        }
    }
    Vec3 x = b;
    for (int i = 0; i < 3; ++i) {
        std::swap(x[i], x[pivot[i]]);
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = j + 1; i < 3; ++i) {
            x[i] = std::fma(-x[j], a[i][j], x[i]);
        }
    }
    for (int j = 2; j >= 0; --j) {
        x[j] /= a[j][j];
        for (int i = 0; i < j; ++i) {
            x[i] = std::fma(-x[j], a[i][j], x[i]);
        }
    }
    return x;
}

}  // namespace tarvik::optimization
