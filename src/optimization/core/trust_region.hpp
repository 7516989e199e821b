// One iteration of the trust-region Newton relaxer, apart from the energy
// evaluations: the step, its predicted energy change, the trial position and
// the update of the trust radius.
#pragma once

#include <optional>

#include "linalg3.hpp"

namespace tarvik::optimization {

struct Step {
    Vec3 displacement;        // Cartesian, at most `radius` long
    double predicted_change;  // of the energy, from the unregularised quadratic model
};

// The Newton displacement -H_reg^-1 F, with H shifted so that its lowest
// eigenvalue is at least 0.1 when that eigenvalue is below 1e-6.  No value
// where numpy raises LinAlgError: a non-finite Hessian, or an exactly
// singular H_reg.
std::optional<Vec3> newton_displacement(const Vec3& gradient, const Mat3& hessian);

// The Newton displacement, or failing that the steepest-descent one of
// length `radius`, cut back to `radius`.
Step trust_region_step(const Vec3& gradient, const Mat3& hessian, double gradient_norm,
                       double radius);

// Fractional position after a Cartesian displacement, wrapped into the cell.
Vec3 trial_position(const Vec3& fractional, const Vec3& displacement,
                    const Mat3& inverse_lattice);

// The trust radius after a step of quality rho (actual over predicted energy
// change), or no value where it stays as it is.
std::optional<double> updated_radius(double rho, double radius, double max_radius);

}  // namespace tarvik::optimization
