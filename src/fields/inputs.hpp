// Arrays from Python checked once at the door: shape, finiteness and radii
// in ascending order, with errors that name the argument and its value.
#pragma once

#include "core/geometry.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

namespace tarvik::fields {

namespace py = pybind11;

Mat3 lattice_from(py::handle value);
Vec3 vector_from(py::handle value, const char* name);
std::vector<Vec3> rows_from(py::handle value, const char* name);
std::vector<double> numbers_from(py::handle value, const char* name);
// Positive, finite and strictly ascending.
std::vector<double> radii_from(py::handle value);

}  // namespace tarvik::fields
