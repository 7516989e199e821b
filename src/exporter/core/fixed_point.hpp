// Fixed-point text of a double, the same characters as Python's
// format(x, '.Nf'): the exact binary value rounded half to even, a minus sign
// on every negative value (so "-0.000000"), and nan / inf / -inf.
#pragma once

#include <cstddef>

namespace tarvik::exporter {

constexpr int max_fixed_decimals = 20;
// Room for any double: sign, the 309 whole digits of the largest, point, decimals.
constexpr std::size_t fixed_capacity = 1 + 309 + 1 + max_fixed_decimals;

// Writes the text at `out`, which has fixed_capacity bytes free, and returns
// its end; `decimals` runs from 0 to max_fixed_decimals.
char* write_fixed(char* out, double value, int decimals);

}  // namespace tarvik::exporter
