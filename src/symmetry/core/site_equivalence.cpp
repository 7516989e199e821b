/*
 * Reduces a fractional position to its distinct images under the operations, picks one by score or
 * rounded key, and tests positions modulo whole lattice vectors. Image building and the grid scan
 * share one pattern: buckets narrow down the neighbours, closer_than decides, and a new position
 * enters vector and buckets together, so a bucket id is also the vector index. build has to run
 * before intuitive or canonical, which read the first image unconditionally.
 */
#include "site_equivalence.hpp"

namespace tarvik::symmetry {

bool closer_than(const Vec3& a, const Vec3& b, double tol) {
    // A component at least twice the tolerance makes the norm exceed it, so
    // most comparisons end before the norm; below 1e-100 the squares could
    // underflow and the shortcut would no longer be sound.
    const bool shortcut = tol > 1e-100;
    Vec3 e;
    for (int i = 0; i < 3; ++i) {
        const double d = a[i] - b[i];
        // Dropping the nearest integer leaves the offset to the closest copy: 0.99995 against
        // 0.00005 gives d = 0.9999 and e = -0.0001.
        e[i] = d - round_half_even(d);
        if (shortcut && std::fabs(e[i]) >= 2.0 * tol) {
            return false;
        }
    }
    return norm(e) < tol;
}

double intuitive_score(const Vec3& p) {
    // (0.5, 0.5, 0.5) scores 0 and the origin 0 + 0.866 + 10, but (0.25, 0.25, 0.75) scores 55.56
    // + 0.433, so unequal components can outweigh the face penalty.
    const Vec3 from_centre{p[0] - 0.5, p[1] - 0.5, p[2] - 0.5};
    bool near_face = false;
    for (double x : p) {
        near_face = near_face || x < 0.05 || x > 0.95;
    }
    return (variance(p) * 1000.0 + norm(from_centre)) + (near_face ? 10.0 : 0.0);
}

void EquivalentPositions::build(const Operations& ops, const Vec3& f) {
    positions_.clear();
    filed_.clear();
    for (const Operation& op : ops) {
        const Vec3 pos = wrap_unit(transform(op, f));
        const bool seen = filed_.any(pos, [&](std::size_t id) {
            return closer_than(pos, positions_[id], equivalent_tolerance);
        });
        if (!seen) {
            positions_.push_back(pos);
            filed_.insert(pos);
        }
    }
}

std::size_t EquivalentPositions::intuitive() const {
    std::size_t best = 0;
    double best_score = intuitive_score(positions_[0]);
    for (std::size_t i = 1; i < positions_.size(); ++i) {
        const double s = intuitive_score(positions_[i]);
        // Strict comparison keeps the earliest image on a tie, as a stable sort by score would.
        if (s < best_score) {
            best = i;
            best_score = s;
        }
    }
    return best;
}

std::size_t EquivalentPositions::canonical() const {
    // 0.33333 and 0.33334 both round to 0.3333, so noise below the fourth decimal does not decide
    // between images.
    auto key = [](const Vec3& p) { return Vec3{round_4(p[0]), round_4(p[1]), round_4(p[2])}; };
    std::size_t best = 0;
    Vec3 best_key = key(positions_[0]);
    for (std::size_t i = 1; i < positions_.size(); ++i) {
        const Vec3 k = key(positions_[i]);
        if (k < best_key) {
            best = i;
            best_key = k;
        }
    }
    return best;
}

std::optional<std::vector<Vec3>> distinct_representatives(
    const Operations& ops, const double* points, std::size_t count,
    const std::function<bool()>& keep_going) {
    EquivalentPositions images;
    // Cells are 1/64 = 0.0156 wide, well over twice the reach; the reach must not fall below the
    // tolerance used in the lookup, or near neighbours would be missed.
    PeriodicBuckets filed(64, candidate_tolerance);
    std::vector<Vec3> found;
    for (std::size_t n = 0; n < count; ++n) {
        if (n % points_between_polls == 0 && n > 0 && !keep_going()) {
            return std::nullopt;
        }
        images.build(ops, {points[3 * n], points[3 * n + 1], points[3 * n + 2]});
        const Vec3& rep = images.positions()[images.intuitive()];
        const bool seen = filed.any(
            rep, [&](std::size_t id) { return closer_than(rep, found[id], candidate_tolerance); });
        if (!seen) {
            found.push_back(rep);
            filed.insert(rep);
        }
    }
    return found;
}

bool are_equivalent(const Operations& ops, const Vec3& f1, const Vec3& f2, double tol) {
    for (const Operation& op : ops) {
        // Only f1 is wrapped; closer_than drops whole-number differences, so f2 may lie in another
        // cell.
        if (closer_than(wrap_unit(transform(op, f1)), f2, tol)) {
            return true;
        }
    }
    return false;
}

bool fixes(const Operation& op, const Vec3& f, double atol) {
    const Vec3 moved = transform(op, f);
    for (int i = 0; i < 3; ++i) {
        const double diff = moved[i] - f[i];
        if (!isclose(diff, round_half_even(diff), atol)) {
            return false;
        }
    }
    return true;
}

std::optional<Vec3> manifold_mean(const Operations& ops, const Vec3& f, double atol) {
    Vec3 sum{0.0, 0.0, 0.0};
    int count = 0;
    for (const Operation& op : ops) {
        if (!fixes(op, f, atol)) {
            continue;
        }
        const Vec3 moved = transform(op, f);
        for (int i = 0; i < 3; ++i) {
            // With f = 0.95 and an image at -0.95 the difference -1.9 rounds to -2, so 1.05 is
            // added; averaged with the identity's 0.95 this gives 1.0, which is not wrapped back.
            sum[i] += moved[i] - round_half_even(moved[i] - f[i]);
        }
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    return Vec3{sum[0] / count, sum[1] / count, sum[2] / count};
}

}  // namespace tarvik::symmetry
