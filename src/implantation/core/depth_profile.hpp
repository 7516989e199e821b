// The implantation profile built from a CSDA range, and its depth density.
#pragma once

#include "csda_range.hpp"

namespace tarvik::implantation {

inline constexpr double STOPPED_ENERGY_MEV = 0.1;

struct ProfileDepths {
    double mean_depth;
    double straggle;  // floored at 3 % of the mean depth
    double range;     // mean depth plus three unfloored straggling widths
    double most_probable;
};

ProfileDepths profile_depths(const CsdaRange& csda);

// Gaussian side (variance 0.75 sigma^2) below the most probable depth, an
// exponential tail of decay length 2 sigma from it on; 0 for sigma < 0.01.
double depth_density(double z, double straggle, double most_probable);

}  // namespace tarvik::implantation
