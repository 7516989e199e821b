/*
 * Looks a unit name up in a fixed table of accepted spellings, several of which share one factor.
 */
#include "energy_units.hpp"

#include <array>
#include <utility>

namespace tarvik::potgrid {

std::optional<double> unit_factor(std::string_view lowered) {
    static constexpr std::array<std::pair<std::string_view, double>, 11> aliases = {{
        {"ev", 1.0},
        {"electronvolt", 1.0},
        {"electronvolts", 1.0},
        {"ry", ry_to_ev},
        {"rydberg", ry_to_ev},
        {"rydbergs", ry_to_ev},
        {"ha", hartree_to_ev},
        {"hartree", hartree_to_ev},
        {"hartrees", hartree_to_ev},
        {"au", hartree_to_ev},
        {"a.u.", hartree_to_ev},
    }};
    // Names must match in full, case and blanks included: "rydbergs" gives 13.605693122994, but
    // "Ry" or "ev " matches nothing.
    for (const auto& [alias, factor] : aliases) {
        if (lowered == alias) {
            return factor;
        }
    }
    // An empty name ends here too.
    return std::nullopt;
}

}  // namespace tarvik::potgrid
