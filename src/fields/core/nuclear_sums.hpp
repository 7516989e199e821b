// Geometric sums behind the nuclear dipolar second moment of a muon.
#pragma once

#include "geometry.hpp"

#include <vector>

namespace tarvik::fields {

// Within each of the ascending `radii` (the last one is the sphere's):
//   s0 = Σ w / r⁶,  s2 = Σ w r̂⊗r̂ / r⁶,  s4 = Σ w r̂⊗r̂⊗r̂⊗r̂ / r⁶   (Å⁻⁶ times the weight's unit)
// with w the weight of the atom the image belongs to.  Every second moment,
// zero or transverse field, single crystal or powder, is a contraction of these.
struct NuclearSums {
    std::vector<double> s0;  // one per radius
    std::vector<double> s2;  // 9 per radius, row-major
    std::vector<double> s4;  // 81 per radius, row-major
};

NuclearSums nuclear_sums(const SphereSum& sum, const std::vector<double>& weights,
                         const std::vector<double>& radii);

}  // namespace tarvik::fields
