// Recognises the arguments the numeric core can take as they are: positions
// and operations whose numpy results the core reproduces exactly.  Anything
// else (other dtypes or shapes, array subclasses, non-finite or huge values)
// is left to the literal numpy route, which also raises numpy's errors.
#pragma once

#include "core/site_equivalence.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>

namespace tarvik::symmetry {

namespace py = pybind11;

struct PlainPosition {
    Vec3 value;
    bool is_float64;  // numpy would hold it as float64 (not as an integer array)
};

// A numpy float64 array of shape (3,) (the exact type), or, with
// `sequences`, a list or tuple of three Python floats or ints.  Components
// must be finite and at most 2**40 in magnitude, where double arithmetic on
// them is exact wherever numpy's integer arithmetic would be.
std::optional<PlainPosition> plain_position(py::handle obj, bool sequences);

// The operations of `dataset.rotations` and `dataset.translations` paired in
// order: an integer array of shape (n, 3, 3) with small entries and a finite
// float64 array of shape (n, 3), n > 0.
std::optional<Operations> plain_operations(py::handle rotations, py::handle translations);

// A new float64 array of shape (3,).
py::array_t<double> to_array(const Vec3& v);

}  // namespace tarvik::symmetry
