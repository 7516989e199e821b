// XYZ text: atom count, comment line, one Cartesian line per supercell atom,
// then the muon sites ("Mu") in the home cell.
#pragma once

#include "supercell.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::exporter {

// `unit` holds Cartesian positions; `shifts` the Cartesian translation of
// each cell of supercell_cells(dims), in that order.
std::string xyz_text(std::string_view formula, const UnitCell& unit,
                     const std::vector<Vec3>& shifts, const SupercellDims& dims,
                     const std::vector<Vec3>& sites);

}  // namespace tarvik::exporter
