// The energy grid is numpy.arange's to the bit: the third value comes from
// the difference of the first two, not from start + 2 * step.
#include "check.hpp"

#include "implantation/core/energy_grid.hpp"
#include "implantation/core/materials.hpp"

namespace core_tests {

namespace {

struct Grid {
    double start, stop, step;
    std::int64_t size;
    std::int64_t index;
    double value;
};

// Expected values from numpy.arange itself.
constexpr Grid grid_cases[] = {
    {0.1, 4.0, 0.05, 78, 2, 0x1.999999999999bp-3},
    {0.1, 4.0, 0.05, 78, 77, 0x1.f99999999999dp+1},
    {0.1, 0.3, 0.05, 4, 3, 0x1.0000000000001p-2},
    {4.0, 0.1, 0.05, 0, 0, 4.0},
};

}  // namespace

void implantation() {
    for (const Grid& c : grid_cases) {
        const tarvik::implantation::EnergyGrid grid(c.start, c.stop, c.step);
        check(grid.size() == c.size, "arange length");
        check(same_bits(grid[c.index], c.value), "arange value " + std::to_string(c.index));
    }
    bool refused = false;
    try {
        tarvik::implantation::EnergyGrid(0.0, 1.0, 0.0);
    } catch (const tarvik::implantation::GridLengthError&) {
        refused = true;
    }
    check(refused, "arange with step 0 is refused");

    tarvik::implantation::SiteAverage none;
    none.add(29.0, 63.5, 0.0);
    check(none.z() == 14.0 && none.a() == 28.0, "weights summing to zero fall back to Si");
    tarvik::implantation::SiteAverage oxide;
    oxide.add(29.0, 63.5, 2.0);
    oxide.add(8.0, 16.0, 2.0);
    check(oxide.z() == 18.5 && oxide.a() == 39.75, "weighted site average");
}

}  // namespace core_tests
