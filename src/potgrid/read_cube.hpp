// Reading of a Gaussian cube file into a float32 grid.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace tarvik::potgrid {

// `path` is a path object: the file is opened through its own `open`.
pybind11::object read_cube(pybind11::handle path);

// read_cube's array and the float32 tensor on `device` whose memory it is, or
// None when torch gives no tensor in the processor's memory there (the caller
// then copies the array into one).
std::pair<pybind11::object, pybind11::object> read_cube_for_tensor(pybind11::handle path,
                                                                   pybind11::handle device);

}  // namespace tarvik::potgrid
