// Shortest round-trip text of a double laid out as Python's repr(float):
// positional between 1e-4 and 1e16, exponent form ("1e-05", "1.5e+300")
// outside, always with a fractional part or exponent ("2.0").
#pragma once

#include <string>

namespace tarvik::exporter {

void append_float_repr(std::string& out, double value);

}  // namespace tarvik::exporter
