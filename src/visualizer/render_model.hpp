// StructureVisualizer._render_model: cell outline, bonds, atoms, muon sites
// and the selected site's nearest-atom distance, in unit-cell or supercell
// mode; leaves the drawn atoms in `last_render_data`.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::visualizer {

namespace py = pybind11;

// False when the widget has no crystal, otherwise None.
py::object render_model(const py::module_& m, py::handle self);

}  // namespace tarvik::visualizer
