/*
 * Widens a CSDA range and its straggling into profile depths, and evaluates the asymmetric density
 * around the most probable depth.
 */
#include "depth_profile.hpp"

#include <cmath>
#include <numbers>

#include "rounded_powers.hpp"

namespace tarvik::implantation {

ProfileDepths profile_depths(const CsdaRange& csda) {
    double range = csda.range_mg_cm2;
    double straggling = csda.straggle_mg_cm2;
    // With range 100 and straggling 2 this gives 100, 3 (the floor), 106 and 99.
    return {range, python_max(straggling, 0.03 * range), range + 3.0 * straggling,
            python_max(range - 0.5 * straggling, 0.5 * range)};
}

double depth_density(double z, double straggle, double most_probable) {
    if (straggle < 0.01) {
        return 0.0;
    }
    double u = (z - most_probable) / straggle;
    if (z < most_probable) {
        return std::exp(-python_square(u) / 1.5) /
               (straggle * std::sqrt(1.5 * std::numbers::pi));
    }
    return std::exp(-u / 2.0) / (2.0 * straggle);
}

}  // namespace tarvik::implantation
