// Scene geometry of the structure viewer in plain C++: cell outlines, the
// atoms a cell shows, the supercell tiling, bonds, the nearest atom of a site
// and the screen projection used for picking.  Arithmetic follows the order
// of the numpy expressions it stands for, so results agree bit for bit.
#pragma once

#include <tarvik_num/numeric.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tarvik::visualizer {

using num::Mat3;  // one lattice vector per row
using num::Vec3;

// Corner pairs of a box whose corner index is 4*i + 2*j + k.
inline constexpr std::array<std::pair<int, int>, 12> kBoxEdges{{{0, 1}, {0, 2}, {0, 4}, {1, 3},
                                                                {1, 5}, {2, 3}, {2, 6}, {3, 7},
                                                                {4, 5}, {4, 6}, {5, 7}, {6, 7}}};

// i*L[0] + j*L[1] + k*L[2] for i in {lo[0], hi[0]}, j in {lo[1], hi[1]},
// k in {lo[2], hi[2]}, i outermost.
std::array<Vec3, 8> cell_corners(const Mat3& lattice, const Vec3& lo, const Vec3& hi);

// The axis-aligned box around `points`, corners in the same order.
std::array<Vec3, 8> bounding_box_corners(const std::array<Vec3, 8>& points);

// Rows of an n x 3 fractional array whose three coordinates all lie in
// [-0.01, 1.01]: atoms on faces, edges and corners show on every side.
std::vector<bool> inside_unit_cell(const double* frac, std::size_t n);

// Cell index range [start, end) along one supercell axis of dimension d,
// with Python's floor division: start = -(d // 2), end = d - d // 2.
std::pair<long long, long long> tile_range(long long d);

// The first n unit-cell rows shifted by each offset in turn, blocks stacked.
std::vector<double> tile_positions(const double* unit, std::size_t n,
                                   const std::vector<Vec3>& offsets);

// Pairs (i, j), i < j < i + 100, whose distance d satisfies 0.8 < d < 2.5.
std::vector<std::pair<std::size_t, std::size_t>> bonded_pairs(const double* positions,
                                                              std::size_t m);

struct Nearest {
    std::size_t index;
    double distance;
};

// First row with the smallest distance to `site` (a NaN distance wins, as in
// numpy's argmin); nullopt for no rows.
std::optional<Nearest> nearest_atom(const double* positions, std::size_t m, const Vec3& site);

// cos and sin of the camera's azimuth and elevation.
struct CameraTrig {
    double cos_az, sin_az, cos_el, sin_el;
};

// Horizontal and vertical components of an offset rotated into the camera
// frame: x cos(az) - z sin(az) and (x sin(az) + z cos(az)) cos(el) - y sin(el).
std::pair<double, double> project_offset(const Vec3& offset, const CameraTrig& trig);

// Screen placement of a projected offset (h, v): x = half_width + h *
// scale_x, y = half_height - v * scale_y, scales in pixels per scene unit.
struct PickView {
    Vec3 center;
    CameraTrig trig;
    double half_width, half_height, scale_x, scale_y;
    double click_x, click_y;
};

// Index of the first atom whose projection lies strictly nearest to the
// click and closer than `radius` pixels.
std::optional<std::size_t> pick_atom(const double* positions, std::size_t m, const PickView& view,
                                     double radius);

}  // namespace tarvik::visualizer
