/*
 * Computes stopping power with a Bethe-type formula, keeping the rounding of the equivalent
 * Python. The constructor stores what depends only on the material, and evaluate then takes a
 * batch of energies through gamma, beta, the logarithm and the density correction to the floored
 * result. Single-energy calls use the same path as a batch of one, so both give the same values.
 */
#include "stopping_power.hpp"

#include <cmath>

#include "rounded_powers.hpp"

namespace tarvik::implantation {

namespace {

double beta_from_gamma_squared(double gamma2) { return std::sqrt(1.0 - 1.0 / gamma2); }

// Mean excitation energy from Z alone, in eV.
double mean_excitation_ev(double z) {
    // The two fits meet at z = 13: carbon (6) gives 79 eV, silicon (14) about 172 eV.
    if (z < 13.0) {
        return 12.0 * z + 7.0;
    }
    return 9.76 * z + 58.5 * python_pow(z, -0.19);
}

}  // namespace

double compute_gamma(double e_mev) { return 1.0 + e_mev / MUON_MASS; }

double compute_beta(double e_mev) {
    return beta_from_gamma_squared(python_square(compute_gamma(e_mev)));
}

StoppingPower::StoppingPower(double z, double a) {
    // Division by zero in C++ doubles would quietly give infinity or NaN, so the Python error is
    // raised explicitly.
    if (a == 0.0) {
        throw FloatDivisionByZero();
    }
    z_over_a_ = z / a;
    // The factor 1e-6 turns eV into MeV, the unit of the masses and energies.
    excitation_squared_ = python_square(mean_excitation_ev(z) * 1e-6);
    mass_ratio_squared_ = python_square(ELECTRON_MASS / MUON_MASS);
}

// The argument of the logarithm: 2 m_e (gamma^2 - 1) W_max / I^2.
double StoppingPower::log_argument(double gamma, double gamma2, double beta2) const {
    double w_max = 2.0 * ELECTRON_MASS * beta2 * gamma2 /
                   (1.0 + 2.0 * gamma * ELECTRON_MASS / MUON_MASS + mass_ratio_squared_);
    return 2.0 * ELECTRON_MASS * (gamma2 - 1.0) * w_max / excitation_squared_;
}

namespace {

// Both thresholds matter: gamma 3.2 passes the first, but beta * gamma is about 3.04 and x about
// 0.48, so the correction stays 0.
double density_correction(double gamma, double beta) {
    if (gamma > 3.0) {
        double x = std::log10(beta * gamma);
        if (x > 0.5) {
            return 4.6052 * x - 3.0;
        }
    }
    return 0.0;
}

}  // namespace

double StoppingPower::from_terms(double log_term, double beta2, double delta) const {
    double de_dx = MILLER_TIFF_LOVE * z_over_a_ * (1.0 / beta2) *
                   (0.5 * log_term - beta2 - delta / 2.0);
    // At zero energy the logarithm is minus infinity and, for positive Z/A, so is de_dx; the floor
    // replaces it. A NaN de_dx passes through.
    return python_max(de_dx, STOPPING_POWER_FLOOR);
}

double StoppingPower::operator()(double e_mev) const {
    double stopping_power;
    evaluate(&e_mev, &stopping_power, 1);
    return stopping_power;
}

// n must not exceed max_batch, the size of the local arrays, and out must not overlap energies.
void StoppingPower::evaluate(const double* __restrict energies, double* __restrict out,
                             std::size_t n) const {
    double gamma[max_batch], gamma2[max_batch], beta[max_batch], beta2[max_batch];
    double log_term[max_batch], delta[max_batch];
    for (std::size_t i = 0; i < n; ++i) {
        gamma[i] = compute_gamma(energies[i]);
    }
    python_powers<2>(gamma, gamma2, n);
    for (std::size_t i = 0; i < n; ++i) {
        beta[i] = beta_from_gamma_squared(gamma2[i]);
    }
    // Squaring the rounded beta can differ in the last bits from 1 - 1 / gamma2, so that shortcut
    // would change results.
    python_powers<2>(beta, beta2, n);
    for (std::size_t i = 0; i < n; ++i) {
        log_term[i] = log_argument(gamma[i], gamma2[i], beta2[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        log_term[i] = std::log(log_term[i]);
        delta[i] = density_correction(gamma[i], beta[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = from_terms(log_term[i], beta2[i], delta[i]);
    }
}

double compute_stopping_power(double e_mev, double z, double a) {
    return StoppingPower(z, a)(e_mev);
}

}  // namespace tarvik::implantation
