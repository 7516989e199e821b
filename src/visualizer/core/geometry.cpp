/*
 * Computes outlines, atom filters, tilings, bonds and click hits from plain numbers, without
 * Python objects or state kept between calls. Atom arrays are flat, with row r at elements 3*r to
 * 3*r + 2, and the caller guarantees that the pointer covers all the rows it announces. The two
 * corner functions share one corner order, which kBoxEdges relies on, and the output of the first
 * fits the input of the second. Picking runs each atom through project_offset before it measures
 * distances in pixels.
 */
#include "geometry.hpp"

#include <algorithm>
#include <cmath>

namespace tarvik::visualizer {

namespace {

// sqrt(sum of squares) in numpy's row order: ((a*a + b*b) + c*c).
double length(double a, double b, double c) { return std::sqrt((a * a + b * b) + c * c); }

}  // namespace

// With lo = (0, 0, 0) and hi = (1, 1, 1), corner 5 has i = 1, j = 0, k = 1 and so equals
// lattice[0] + lattice[2]. Changing the loop nesting would renumber the corners and break the
// edges drawn from kBoxEdges.
std::array<Vec3, 8> cell_corners(const Mat3& lattice, const Vec3& lo, const Vec3& hi) {
    std::array<Vec3, 8> corners{};
    std::size_t c = 0;
    for (double i : {lo[0], hi[0]}) {
        for (double j : {lo[1], hi[1]}) {
            for (double k : {lo[2], hi[2]}) {
                for (int x = 0; x < 3; ++x) {
                    corners[c][x] = (i * lattice[0][x] + j * lattice[1][x]) + k * lattice[2][x];
                }
                ++c;
            }
        }
    }
    return corners;
}

std::array<Vec3, 8> bounding_box_corners(const std::array<Vec3, 8>& points) {
    // Starting from a real point, not from zero, keeps the origin out of the box when all points
    // lie to one side of it.
    Vec3 lo = points[0], hi = points[0];
    for (const Vec3& p : points) {
        for (int x = 0; x < 3; ++x) {
            lo[x] = std::min(lo[x], p[x]);
            hi[x] = std::max(hi[x], p[x]);
        }
    }
    std::array<Vec3, 8> corners{};
    std::size_t c = 0;
    for (double x : {lo[0], hi[0]}) {
        for (double y : {lo[1], hi[1]}) {
            for (double z : {lo[2], hi[2]}) {
                corners[c++] = {x, y, z};
            }
        }
    }
    return corners;
}

std::vector<bool> inside_unit_cell(const double* frac, std::size_t n) {
    std::vector<bool> keep(n);
    for (std::size_t r = 0; r < n; ++r) {
        bool inside = true;
        for (int x = 0; x < 3; ++x) {
            double f = frac[3 * r + x];
            // A NaN coordinate fails both comparisons, so its row is dropped. A coordinate of
            // 1.005 is kept and 1.02 is not.
            inside = inside && f >= -0.01 && f <= 1.01;
        }
        keep[r] = inside;
    }
    return keep;
}

std::pair<long long, long long> tile_range(long long d) {
    long long half = d / 2;
    // C++ division truncates toward zero, so a negative odd d needs one step down to match the
    // floor: -3 / 2 gives -1, corrected to -2. For d = 3 the result is [-1, 2), cells -1, 0 and 1;
    // for d = 2 it is [-1, 1). The end minus the start equals d.
    if (d % 2 != 0 && d < 0) {
        --half;
    }
    return {-half, d - half};
}

std::vector<double> tile_positions(const double* unit, std::size_t n,
                                   const std::vector<Vec3>& offsets) {
    std::vector<double> out;
    out.reserve(offsets.size() * n * 3);
    // Row r of block b lands at output row b * n + r, so per-atom data such as symbols must be
    // repeated block by block to stay aligned.
    for (const Vec3& offset : offsets) {
        for (std::size_t r = 0; r < n; ++r) {
            for (int x = 0; x < 3; ++x) {
                out.push_back(unit[3 * r + x] + offset[x]);
            }
        }
    }
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> bonded_pairs(const double* positions,
                                                              std::size_t m) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < m; ++i) {
        const double* a = positions + 3 * i;
        // The window limits the work to 99 partners per atom, so row order decides which pairs are
        // tested. With m = 250, atom 0 stops before 100 and atom 200 before 250.
        std::size_t stop = std::min(i + 100, m);
        for (std::size_t j = i + 1; j < stop; ++j) {
            const double* b = positions + 3 * j;
            double d = length(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
            // Both bounds are strict. Coincident atoms, at distance 0, form no pair, and neither
            // does a NaN distance.
            if (0.8 < d && d < 2.5) {
                pairs.emplace_back(i, j);
            }
        }
    }
    return pairs;
}

std::optional<Nearest> nearest_atom(const double* positions, std::size_t m, const Vec3& site) {
    if (m == 0) {
        return std::nullopt;
    }
    Nearest best{0, 0.0};
    for (std::size_t r = 0; r < m; ++r) {
        const double* p = positions + 3 * r;
        double d = length(p[0] - site[0], p[1] - site[1], p[2] - site[2]);
        // NaN compares false with everything, so it needs its own test; the first one ends the
        // search.
        if (std::isnan(d)) {
            return Nearest{r, d};
        }
        // Row 0 is taken unconditionally, so the placeholder distance 0.0 never competes. The
        // strict comparison keeps the earliest row on a tie.
        if (r == 0 || d < best.distance) {
            best = {r, d};
        }
    }
    return best;
}

std::pair<double, double> project_offset(const Vec3& offset, const CameraTrig& t) {
    double x = offset[0], y = offset[1], z = offset[2];
    // At azimuth 0 and elevation 0 this gives h = x and v = z; at elevation 90 v becomes -y.
    double h = x * t.cos_az - z * t.sin_az;
    double v = (x * t.sin_az + z * t.cos_az) * t.cos_el - y * t.sin_el;
    return {h, v};
}

std::optional<std::size_t> pick_atom(const double* positions, std::size_t m, const PickView& view,
                                     double radius) {
    std::optional<std::size_t> best;
    // Seeding with the radius makes one comparison serve both as the cutoff and as the search for
    // the minimum. An atom exactly at the radius is not picked.
    double best_distance = radius;
    for (std::size_t r = 0; r < m; ++r) {
        const double* p = positions + 3 * r;
        Vec3 offset{p[0] - view.center[0], p[1] - view.center[1], p[2] - view.center[2]};
        auto [h, v] = project_offset(offset, view.trig);
        double sx = view.half_width + h * view.scale_x;
        // Screen y grows downward while v grows upward, hence the minus sign.
        double sy = view.half_height - v * view.scale_y;
        double dx = sx - view.click_x, dy = sy - view.click_y;
        double d = std::sqrt(dx * dx + dy * dy);
        if (d < best_distance) {
            best_distance = d;
            best = r;
        }
    }
    return best;
}

}  // namespace tarvik::visualizer
