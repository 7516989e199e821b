// The axis overlay of the viewer: a 100 x 100 widget drawing the scene's
// three axes as the camera sees them, repainted every 30 ms.  Its class is
// made anew by each call of StructureVisualizer._setup_axis_indicator, as a
// class local to that method.
#pragma once

#include <tarvik_bind/bind.hpp>

#include "core/geometry.hpp"

namespace tarvik::visualizer {

namespace py = pybind11;
namespace tb = tarvik::bind;

py::object make_axis_indicator_class(const tb::Module& mod, const py::module_& m);

// cos and sin of the camera angles (degrees) exactly as project_3d_to_2d
// computes them for scalar angles.
CameraTrig camera_trig(const py::module_& m, py::handle azimuth, py::handle elevation);

// True when `overlay.project_3d_to_2d` is the overlay class's own projection,
// so callers may project many points at once in C++ with identical results.
bool has_own_projection(py::handle overlay);

}  // namespace tarvik::visualizer
