// The energy units a potential grid may be written in, and their factors to
// electronvolts.
#pragma once

#include <optional>
#include <string_view>

namespace tarvik::potgrid {

inline constexpr double ry_to_ev = 13.605693122994;
inline constexpr double hartree_to_ev = 27.211386245988;

// The factor from the unit called `lowered` (already lower-case) to
// electronvolts; nothing for a name it does not know.
std::optional<double> unit_factor(std::string_view lowered);

}  // namespace tarvik::potgrid
