// CSV text of the sites: ten fixed columns then one distance column per
// element, "," between fields, no quoting.
#pragma once

#include "supercell.hpp"

#include <string>
#include <variant>
#include <vector>

namespace tarvik::exporter {

// A number to print fixed-point, or text a caller already formatted.
using FixedField = std::variant<double, std::string>;

struct CsvSite {
    FixedField probability;
    Vec3 frac;
    Vec3 cart;
    FixedField energy;
    FixedField zpe;
    std::vector<std::string> distances;  // one per element, already as text
};

std::string csv_text(const std::vector<std::string>& elements, const std::vector<CsvSite>& sites);

}  // namespace tarvik::exporter
