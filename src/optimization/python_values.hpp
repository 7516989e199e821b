// The relaxer's traffic with Python values: unpacking the energy model's
// result, reading gradients, Hessians and matrices as numpy would, making
// position arrays, and the progress lines.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <string>

#include "core/linalg3.hpp"

namespace tarvik::optimization {

namespace py = pybind11;

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// `a, b, c = value` with the interpreter's errors: TypeError for a value
// that cannot be iterated, ValueError for fewer or more than three items.
std::array<py::object, 3> unpack3(py::handle value);

// numpy.asarray(value, dtype=float): any array-like, numpy's own errors.
FloatArray as_float_array(py::handle value);

// The array's three or nine values; ValueError naming `what` and the shape
// for any other shape.
Vec3 vector3(const FloatArray& array, const char* what);
Mat3 matrix3(const FloatArray& array, const char* what);

// A new float64 array of shape (3,).
py::array_t<double> position_array(const Vec3& position);

// The line through the interpreter's print, so that redirected standard
// output receives it.
void announce(const std::string& line);

// format(value, spec) as Python's float formats it.
std::string format_float(double value, const char* spec);

}  // namespace tarvik::optimization
