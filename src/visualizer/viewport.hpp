// `ProfessionalViewport`: pyqtgraph's GLViewWidget with middle-button pan,
// Shift + middle-button orbit and a `clicked(QPointF)` signal on left presses.
#pragma once

#include <tarvik_bind/bind.hpp>

namespace tarvik::visualizer {

namespace py = pybind11;
namespace tb = tarvik::bind;

py::object make_viewport_class(const tb::Module& mod, const py::module_& m);

}  // namespace tarvik::visualizer
