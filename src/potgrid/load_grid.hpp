// Loading of a potential grid file as an electronvolt tensor.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::potgrid {

// The factor from `units` (a str) to electronvolts.
double unit_scale(pybind11::handle units);

// The grid in `path` (a str) as a float32 numpy array (nx, ny, nz) in eV.
pybind11::object load_grid_array(pybind11::handle path, pybind11::handle units);

// The grid in `path` (a str) as a float32 tensor [1, 1, nx, ny, nz] in eV.
pybind11::object load_grid(pybind11::handle path, pybind11::handle units,
                           pybind11::handle device);

}  // namespace tarvik::potgrid
