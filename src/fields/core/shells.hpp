// Running totals over spheres of growing radius: each image adds into the
// smallest radius that holds it, and a prefix sum then gives every sphere's
// total from one pass over the largest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarvik::fields {

// Index of the smallest of the ascending `radii` that is >= distance.
inline std::size_t shell_of(const std::vector<double>& radii, double distance) {
    return static_cast<std::size_t>(std::lower_bound(radii.begin(), radii.end(), distance) - radii.begin());
}

// Turns per-shell totals (`width` numbers per shell) into totals within each radius.
inline void accumulate_shells(std::vector<double>& totals, std::size_t width) {
    for (std::size_t i = width; i < totals.size(); ++i) {
        totals[i] += totals[i - width];
    }
}

}  // namespace tarvik::fields
