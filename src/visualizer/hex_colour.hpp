// Hexadecimal colour strings to float RGBA tuples.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::visualizer {

namespace py = pybind11;

// Strips every leading "#", splits the rest into three equal chunks (or more,
// for longer strings), parses each with int(chunk, 16) / 255.0 and appends
// `alpha` unchanged.  Errors are those of len, range and int.
py::object hex_to_rgba(py::handle hex_str, py::handle alpha);

}  // namespace tarvik::visualizer
