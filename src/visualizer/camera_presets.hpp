// Named camera presets shared by the viewer's buttons and its axis overlay.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::visualizer {

namespace py = pybind11;

// Name to (elevation, azimuth) in degrees, in table order.
inline py::dict view_presets() {
    py::dict presets;
    presets["front"] = py::make_tuple(0, 0);
    presets["back"] = py::make_tuple(0, 180);
    presets["left"] = py::make_tuple(0, -90);
    presets["right"] = py::make_tuple(0, 90);
    presets["top"] = py::make_tuple(90, 0);
    presets["bottom"] = py::make_tuple(-90, 0);
    presets["iso"] = py::make_tuple(30, 45);
    return presets;
}

}  // namespace tarvik::visualizer
