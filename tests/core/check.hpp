// The few checks the core tests need: a count of passes and failures, and
// failures described on standard error.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace core_tests {

void check(bool ok, const std::string& what);

// Same bits, except that any NaN equals any NaN; -0.0 is not +0.0.
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

void numeric_kit();
void symmetry();
void implantation();
void potgrid();
void fixed_width();
void exporter();

}  // namespace core_tests
