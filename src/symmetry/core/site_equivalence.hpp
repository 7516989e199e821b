// The engine's numeric core on plain arrays: images of a position under the
// space group, their representatives, the candidate search over a grid, the
// equivalence test and the site test.  Every result equals the numpy
// formulation of the same steps bit for bit (see evaluation_order.hpp).
#pragma once

#include "evaluation_order.hpp"
#include "periodic_buckets.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tarvik::symmetry {

// Images closer than this periodic distance are one position.
inline constexpr double equivalent_tolerance = 1e-4;
// Representatives closer than this are one candidate.
inline constexpr double candidate_tolerance = 1e-3;

// A space-group operation (R, t); the rotation's entries are small integers,
// held as doubles because numpy multiplies them as doubles.
struct Operation {
    double rotation[3][3];
    Vec3 translation;
};

using Operations = std::vector<Operation>;

// R·f + t, unwrapped.
inline Vec3 transform(const Operation& op, const Vec3& f) {
    return {row_times(op.rotation[0], f) + op.translation[0],
            row_times(op.rotation[1], f) + op.translation[1],
            row_times(op.rotation[2], f) + op.translation[2]};
}

// Whether the periodic distance of `a` and `b` (norm of d - round(d) with
// d = a - b) is below `tol`.
bool closer_than(const Vec3& a, const Vec3& b, double tol);

// Lower is more intuitive: 1000 × variance of the components, plus the
// distance from the cell centre, plus 10 near a cell face.
double intuitive_score(const Vec3& p);

// The distinct wrapped images of a position, in operation order.  Reused
// from position to position to keep its buffers.
class EquivalentPositions {
public:
    // `ops` must not be empty.
    void build(const Operations& ops, const Vec3& f);
    const std::vector<Vec3>& positions() const { return positions_; }
    // Index of the first image with the lowest intuitive score.
    std::size_t intuitive() const;
    // Index of the first image with the smallest key (round(p, 4) per
    // component, compared component by component).
    std::size_t canonical() const;

private:
    std::vector<Vec3> positions_;
    PeriodicBuckets filed_{16, equivalent_tolerance};
};

// How often a long scan asks whether to go on: a few milliseconds of work.
inline constexpr std::size_t points_between_polls = 4096;

// The intuitive representatives of `count` grid points (rows of three
// doubles) that lie no closer than the candidate tolerance to a
// representative found earlier, in scan order.  `ops` must not be empty.
// `keep_going` is asked every `points_between_polls` points; when it answers
// false the scan stops and returns nothing.
std::optional<std::vector<Vec3>> distinct_representatives(
    const Operations& ops, const double* points, std::size_t count,
    const std::function<bool()>& keep_going);

// Whether some operation maps `f1`, wrapped, within `tol` of `f2`.
bool are_equivalent(const Operations& ops, const Vec3& f1, const Vec3& f2, double tol);

// Whether R·f + t - f lies within `atol` of integers, component by
// component, in the sense of numpy.allclose(diff, round(diff), atol=atol).
bool fixes(const Operation& op, const Vec3& f, double atol);

// Mean of the images of `f` that `fixes` accepts with `atol`, each shifted
// by whole lattice vectors next to `f`; nothing when no operation passes.
std::optional<Vec3> manifold_mean(const Operations& ops, const Vec3& f, double atol);

}  // namespace tarvik::symmetry
