/*
 * Sums one term per grid point into a range and a straggling variance. Each batch goes from
 * energies through stopping powers and their cubes to per-step terms, which are added singly in
 * grid order, so the batch size does not change the rounding.
 */
#include "csda_range.hpp"

#include <algorithm>
#include <cmath>

#include "rounded_powers.hpp"
#include "stopping_power.hpp"

namespace tarvik::implantation {

EnergyGrid range_grid(double e_initial_mev, double e_min) {
    return EnergyGrid(e_min, e_initial_mev, RANGE_STEP_MEV);
}

CsdaRange integrate_range(const EnergyGrid& grid, double z, double a,
                          const std::function<void()>& poll) {
    // Returning before StoppingPower is built lets an empty grid give zeros even for a == 0.
    if (grid.size() == 0) {
        return {0.0, 0.0};
    }
    StoppingPower stopping_power(z, a);
    double range = 0.0;
    double variance = 0.0;
    double energies[max_batch], powers[max_batch], cubes[max_batch];
    double step_range[max_batch], step_variance[max_batch];
    double variance_per_cube = RANGE_STEP_MEV * STRAGGLE_K * stopping_power.z_over_a();
    // first moves in strides of max_batch, so it lands on every multiple of points_between_polls
    // only if this divides evenly.
    static_assert(points_between_polls % max_batch == 0);
    for (std::int64_t first = 0; first < grid.size(); first += max_batch) {
        if (first % points_between_polls == 0 && first > 0) {
            poll();
        }
        auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(max_batch, grid.size() - first));
        for (std::size_t i = 0; i < n; ++i) {
            energies[i] = grid[first + static_cast<std::int64_t>(i)];
        }
        stopping_power.evaluate(energies, powers, n);
        python_powers<3>(powers, cubes, n);
        for (std::size_t i = 0; i < n; ++i) {
            step_range[i] = RANGE_STEP_MEV / powers[i];
            step_variance[i] = variance_per_cube / cubes[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            // A NaN power fails this test too, so the unconditional divisions above cannot spoil
            // the sums through it.
            if (powers[i] > 0.0) {
                range += step_range[i];
                variance += step_variance[i];
            }
        }
    }
    return {range * 1000.0, std::sqrt(variance) * 1000.0};
}

}  // namespace tarvik::implantation
