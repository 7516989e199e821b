// VESTA text: title, P 1 cell of the supercell, one REFPOS line per atom and
// per muon site in supercell fractional coordinates.
#pragma once

#include "supercell.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::exporter {

// `unit` holds unit-cell fractional coordinates; `sites` too.
std::string vesta_text(std::string_view formula, const CellParameters& cell, const UnitCell& unit,
                       const SupercellDims& dims, const std::vector<Vec3>& sites);

}  // namespace tarvik::exporter
