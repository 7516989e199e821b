// Loading of a potential grid file as an electronvolt tensor, and the unit
// factors it applies.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::potgrid {

inline constexpr double ry_to_ev = 13.605693122994;
inline constexpr double hartree_to_ev = 27.211386245988;

// The factor from `units` (a str) to electronvolts.
double unit_scale(pybind11::handle units);

// The grid in `path` (a str) as a float32 tensor [1, 1, nx, ny, nz] in eV.
pybind11::object load_grid(pybind11::handle path, pybind11::handle units,
                           pybind11::handle device);

}  // namespace tarvik::potgrid
