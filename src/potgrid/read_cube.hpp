// Reading of a Gaussian cube file into a float32 grid.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::potgrid {

// `path` is a path object: the file is opened through its own `open`.
pybind11::object read_cube(pybind11::handle path);

}  // namespace tarvik::potgrid
