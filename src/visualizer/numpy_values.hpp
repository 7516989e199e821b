// Reading numpy arrays and Python numbers into plain C++ values.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tarvik_bind/bind.hpp>

#include <string>
#include <vector>

#include "core/geometry.hpp"

namespace tarvik::visualizer {

namespace py = pybind11;
namespace tb = tarvik::bind;

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An n x 3 float array (a copy only when `value` is not one already).
inline Rows as_rows(py::handle value, const char* what) {
    Rows rows(py::reinterpret_borrow<py::object>(value));
    if (rows.ndim() != 2 || rows.shape(1) != 3) {
        throw py::value_error(std::string(what) + " must have 3 columns, got " +
                              std::string(py::repr(value)));
    }
    return rows;
}

inline Vec3 as_vec3(py::handle value, const char* what) {
    Rows v(py::reinterpret_borrow<py::object>(value));
    if (v.ndim() != 1 || v.shape(0) != 3) {
        throw py::value_error(std::string(what) + " must hold 3 numbers, got " +
                              std::string(py::repr(value)));
    }
    return {v.at(0), v.at(1), v.at(2)};
}

inline Mat3 as_mat3(py::handle value) {
    Rows m(py::reinterpret_borrow<py::object>(value));
    if (m.ndim() != 2 || m.shape(0) != 3 || m.shape(1) != 3) {
        throw py::value_error("lattice_matrix must be 3x3, got " + std::string(py::repr(value)));
    }
    Mat3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r][c] = m.at(r, c);
        }
    }
    return out;
}

// value[:stop]
inline py::object head(py::handle value, py::handle stop) {
    py::object slice = tb::steal(PySlice_New(nullptr, stop.ptr(), nullptr));
    return tb::steal(PyObject_GetItem(value.ptr(), slice.ptr()));
}

// A numpy boolean array of the flags.
inline py::array_t<bool> bool_mask(const std::vector<bool>& flags) {
    py::array_t<bool> mask(static_cast<py::ssize_t>(flags.size()));
    auto view = mask.mutable_unchecked<1>();
    for (std::size_t i = 0; i < flags.size(); ++i) {
        view(i) = flags[i];
    }
    return mask;
}

// The entries of a sequence of symbols as text, for grouping.
inline std::vector<std::string> texts(py::handle symbols) {
    std::vector<std::string> out;
    for (py::handle s : symbols) {
        out.push_back(py::str(s).cast<std::string>());
    }
    return out;
}

}  // namespace tarvik::visualizer
