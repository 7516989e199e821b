// Scene items of pyqtgraph's OpenGL module, made from C++ values.  Colours
// of line, scatter and mesh items are float RGBA tuples, which those items
// take as they stand.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "core/geometry.hpp"

namespace tarvik::visualizer {

namespace py = pybind11;

inline py::tuple rgba(double r, double g, double b, double a) { return py::make_tuple(r, g, b, a); }

// An n x 3 float array.
inline py::array_t<double> rows(const std::vector<Vec3>& points) {
    py::array_t<double> out({static_cast<py::ssize_t>(points.size()), py::ssize_t{3}});
    auto view = out.mutable_unchecked<2>();
    for (std::size_t r = 0; r < points.size(); ++r) {
        for (int x = 0; x < 3; ++x) {
            view(r, x) = points[r][x];
        }
    }
    return out;
}

inline void add_line(py::handle view, py::handle gl, const Vec3& from, const Vec3& to,
                     const py::tuple& color, double width) {
    view.attr("addItem")(gl.attr("GLLinePlotItem")(py::arg("pos") = rows({from, to}),
                                                   py::arg("color") = color,
                                                   py::arg("width") = width));
}

inline void add_box_edges(py::handle view, py::handle gl, const std::array<Vec3, 8>& corners,
                          const py::tuple& color, double width) {
    for (auto [s, e] : kBoxEdges) {
        add_line(view, gl, corners[s], corners[e], color, width);
    }
}

}  // namespace tarvik::visualizer
