// StructureVisualizer._handle_picking: the drawn atom whose projection lies
// nearest a left click, within 50 pixels, is named in the selection label.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::visualizer {

namespace py = pybind11;

void handle_picking(const py::module_& m, py::handle self, py::handle pos);

}  // namespace tarvik::visualizer
