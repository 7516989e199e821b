// CIF text in space group P 1: cell of the supercell, then one atom-site loop
// with the atoms and the muon sites (type "X") in supercell fractional
// coordinates.
#pragma once

#include "supercell.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::exporter {

// `block_formula` is the formula with its blanks already removed; `unit`
// holds unit-cell fractional coordinates, `sites` too.
std::string cif_text(std::string_view block_formula, const CellParameters& cell,
                     const UnitCell& unit, const SupercellDims& dims,
                     const std::vector<Vec3>& sites);

}  // namespace tarvik::exporter
