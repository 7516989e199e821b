// `StructureVisualizer`: the viewer panel with its 3D view, head-up bar,
// camera presets, automatic rotation, selection label and axis overlay.
#pragma once

#include <tarvik_bind/bind.hpp>

namespace tarvik::visualizer {

namespace py = pybind11;
namespace tb = tarvik::bind;

py::object make_structure_visualizer_class(const tb::Module& mod, const py::module_& m);

}  // namespace tarvik::visualizer
