// CSDA range and Bohr straggling by a fixed-step sum over the energy grid.
#pragma once

#include "energy_grid.hpp"

#include <cstdint>
#include <functional>

namespace tarvik::implantation {

inline constexpr double RANGE_STEP_MEV = 0.05;
inline constexpr double STRAGGLE_K = 0.1569;  // MeV^2 cm^2 / mol

struct CsdaRange {
    double range_mg_cm2;
    double straggle_mg_cm2;
};

// The grid of numpy.arange(e_min, e_initial, RANGE_STEP_MEV).
EnergyGrid range_grid(double e_initial_mev, double e_min);

// How often a long sum calls its poll: a fraction of a millisecond of work.
inline constexpr std::int64_t points_between_polls = 4096;

// Each grid point counts as one full step evaluated at its lower energy.
// Throws FloatDivisionByZero when a == 0 and the grid is not empty.  `poll`
// runs every `points_between_polls` points and may throw to abandon the sum.
CsdaRange integrate_range(const EnergyGrid& grid, double z, double a,
                          const std::function<void()>& poll);

}  // namespace tarvik::implantation
