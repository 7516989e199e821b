// The dipolar field of a lattice of magnetic moments at one point.
#pragma once

#include "geometry.hpp"

#include <vector>

namespace tarvik::fields {

// A magnetic structure with one propagation vector: the moment of atom j in
// the cell at lattice translation n is
//   m = re_j cos(2π k·n) + im_j sin(2π k·n)
// (the real part of (re_j + i im_j) exp(-2πi k·n), muesr's convention), with
// k in units of the reciprocal lattice.
struct MagneticStructure {
    std::vector<Vec3> re;  // Cartesian, μB
    std::vector<Vec3> im;  // Cartesian, μB
    Vec3 k;
};

// Within each of the ascending `radii`, Σ (3 (m·r̂) r̂ - m) / r³ over the
// moments inside the sphere, in μB/Å³ (times μ0/4π it is the dipolar field).
std::vector<Vec3> dipolar_sums(const SphereSum& sum, const MagneticStructure& moments,
                               const std::vector<double>& radii);

}  // namespace tarvik::fields
