// Bethe–Bloch mass stopping power of a muon, in the exact double-precision
// operation order of the reference Python expressions, so results agree bit
// for bit with them.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace tarvik::implantation {

inline constexpr double MUON_MASS = 105.6583715;      // MeV
inline constexpr double ELECTRON_MASS = 0.511;        // MeV
inline constexpr double MILLER_TIFF_LOVE = 0.307075;  // MeV cm^2 / mol
inline constexpr double STOPPING_POWER_FLOOR = 0.01;  // MeV cm^2 / g

// Z / A with A == 0: Python refuses the division, so do we.
struct FloatDivisionByZero : std::domain_error {
    FloatDivisionByZero() : std::domain_error("float division") {}
};

double compute_gamma(double e_mev);
double compute_beta(double e_mev);

// The terms that depend on the material only, evaluated once per material.
class StoppingPower {
public:
    // Throws FloatDivisionByZero when a == 0.
    StoppingPower(double z, double a);

    // -dE/dx in MeV cm^2 / g, never below the floor (NaN passes through).
    double operator()(double e_mev) const;

    // out[i] = (*this)(energies[i]) for n <= max_batch energies, evaluated
    // stage by stage: the arithmetic between the library calls vectorises
    // and the exact powers need no branch per energy.
    void evaluate(const double* __restrict energies, double* __restrict out, std::size_t n) const;

    double z_over_a() const { return z_over_a_; }

private:
    double log_argument(double gamma, double gamma2, double beta2) const;
    double from_terms(double log_term, double beta2, double delta) const;

    double z_over_a_;
    double excitation_squared_;  // I^2 with I in MeV
    double mass_ratio_squared_;  // (m_e / m_mu)^2
};

double compute_stopping_power(double e_mev, double z, double a);

}  // namespace tarvik::implantation
