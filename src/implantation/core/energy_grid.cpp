/*
 * Settles a grid at construction: its first two points, their rounded difference and a checked
 * length, from which later points are computed on demand.
 */
#include "energy_grid.hpp"

#include <cmath>
#include <limits>

namespace tarvik::implantation {

namespace {

constexpr double max_intp = static_cast<double>(std::numeric_limits<std::int64_t>::max());
constexpr double min_intp = static_cast<double>(std::numeric_limits<std::int64_t>::min());

std::int64_t arange_length(double start, double stop, double step) {
    double span = stop - start;
    // Returning before the division gives equal bounds length 0 even when step is 0.
    if (span == 0.0) {
        return 0;
    }
    // Rounding up counts a partial last step: 0 to 1 by 0.3 turns 3.33 into 4 points.
    double length = std::ceil(span / step);
    if (std::isnan(length)) {
        throw GridLengthError("arange: cannot compute length");
    }
    if (!(min_intp <= length && length <= max_intp)) {
        throw GridLengthError("Maximum allowed size exceeded");
    }
    if (length <= 0.0) {
        return 0;
    }
    // This tighter bound also keeps the cast below within the int64 range.
    if (length > max_intp / sizeof(double)) {
        throw GridLengthError(
            "array is too big; `arr.size * arr.dtype.itemsize` is larger than the maximum "
            "possible size.");
    }
    return static_cast<std::int64_t>(length);
}

}  // namespace

EnergyGrid::EnergyGrid(double start, double stop, double step)
    : start_(start),
      second_(start + step),
      delta_(second_ - start),
      size_(arange_length(start, stop, step)) {}

}  // namespace tarvik::implantation
