// The symmetry core's periodic search: positions on opposite faces of the
// cell are neighbours, and a candidate search keeps one point per orbit.
#include "check.hpp"

#include "symmetry/core/site_equivalence.hpp"

#include <vector>

namespace core_tests {

namespace {

using tarvik::symmetry::Operation;
using tarvik::symmetry::Operations;
using tarvik::symmetry::Vec3;

Operation identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}}; }
Operation inversion() { return {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}}; }

struct Near {
    Vec3 a;
    Vec3 b;
    bool expected;
};

const Near near_cases[] = {
    {{0.99999, 0.5, 0.5}, {0.00001, 0.5, 0.5}, true},  // across the face
    {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, true},          // the same corner
    {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5005}, true},
    {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.502}, false},
};

}  // namespace

void symmetry() {
    for (const Near& c : near_cases) {
        check(tarvik::symmetry::closer_than(c.a, c.b, tarvik::symmetry::candidate_tolerance) ==
                  c.expected,
              "closer_than across the cell");
    }

    tarvik::symmetry::PeriodicBuckets buckets(16, tarvik::symmetry::equivalent_tolerance);
    buckets.insert({0.99999, 0.5, 0.0});
    const auto any = [&](const Vec3& p) { return buckets.any(p, [](std::size_t) { return true; }); };
    check(any({0.00001, 0.5, 0.99999}), "buckets: a neighbour across two faces");
    check(!any({0.5, 0.5, 0.5}), "buckets: nothing in a far cell");

    // Under inversion x and -x are one orbit: of the grid 0, 1/4, 1/2, 3/4 on
    // one axis, 3/4 joins 1/4.
    const std::vector<double> grid = {0, 0, 0, 0.25, 0, 0, 0.5, 0, 0, 0.75, 0, 0};
    const Operations with_inversion = {identity(), inversion()};
    const Operations alone = {identity()};
    const auto go_on = [] { return true; };
    const auto under_inversion =
        tarvik::symmetry::distinct_representatives(with_inversion, grid.data(), 4, go_on);
    check(under_inversion && under_inversion->size() == 3, "candidates under inversion");
    const auto under_identity =
        tarvik::symmetry::distinct_representatives(alone, grid.data(), 4, go_on);
    check(under_identity && under_identity->size() == 4, "candidates under the identity alone");
}

}  // namespace core_tests
