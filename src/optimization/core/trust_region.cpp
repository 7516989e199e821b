/*
 * Computes the numerical parts of one trust-region iteration without touching Python. A Newton or
 * fallback step is cut to the radius and rated by the quadratic model, then turned into a wrapped
 * fractional position. The caller compares energies and asks for the new radius.
 */
#include "trust_region.hpp"

#include <algorithm>
#include <cmath>

namespace tarvik::optimization {

std::optional<Vec3> newton_displacement(const Vec3& gradient, const Mat3& hessian) {
    if (!all_finite(hessian)) {
        return std::nullopt;
    }
    const Vec3 eigenvalues = symmetric_eigenvalues_lower(hessian);
    const double lowest = *std::min_element(eigenvalues.begin(), eigenvalues.end());
    Mat3 regularised = hessian;
    if (lowest < 1e-6) {
        // A lowest eigenvalue of -0.5 gives a shift of 0.6 and so a new lowest of 0.1. Adding a
        // multiple of the identity moves all eigenvalues equally and keeps the eigenvectors.
        const double shift = std::fabs(lowest) + 0.1;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                regularised[i][j] = hessian[i][j] + shift * (i == j ? 1.0 : 0.0);
            }
        }
    }
    return solve(regularised, {-gradient[0], -gradient[1], -gradient[2]});
}

Step trust_region_step(const Vec3& gradient, const Mat3& hessian, double gradient_norm,
                       double radius) {
    Vec3 dr;
    if (auto newton = newton_displacement(gradient, hessian)) {
        dr = *newton;
    } else {
        // The small term keeps a zero gradient from dividing by zero; the step is then zero.
        const double scale = radius / (gradient_norm + 1e-12);
        for (int i = 0; i < 3; ++i) {
            dr[i] = -gradient[i] * scale;
        }
    }
    const double length = norm(dr);
    if (length > radius) {
        const double scale = radius / length;
        for (double& v : dr) {
            v *= scale;
        }
    }
    // The model is g.dr + (dr/2) H dr, evaluated after the cut so that it describes the step
    // really taken.
    const Vec3 half{0.5 * dr[0], 0.5 * dr[1], 0.5 * dr[2]};
    const double predicted = dot(gradient, dr) + dot(row_times_matrix(half, hessian), dr);
    return {dr, predicted};
}

Vec3 trial_position(const Vec3& fractional, const Vec3& displacement,
                    const Mat3& inverse_lattice) {
    const Vec3 step = row_times_matrix(displacement, inverse_lattice);
    return wrap_unit(
        Vec3{fractional[0] + step[0], fractional[1] + step[1], fractional[2] + step[2]});
}

std::optional<double> updated_radius(double rho, double radius, double max_radius) {
    if (rho > 0.75) {
        // min(max_radius, 2 * radius) keeps its first argument unless the
        // second is smaller.
        const double doubled = 2.0 * radius;
        return doubled < max_radius ? doubled : max_radius;
    }
    if (rho < 0.25) {
        return radius * 0.5;
    }
    return std::nullopt;
}

}  // namespace tarvik::optimization
