// Plain 3-vectors and the periodic images of a crystal's atoms around a point.
#pragma once

#include <tarvik_num/numeric.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tarvik::fields {

using num::Mat3;  // rows are the lattice vectors, Å
using num::Vec3;

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A crystal as the lattice sums need it: Cartesian positions of the atoms of
// one cell, the centre of the sums, and the sphere's radius.
struct SphereSum {
    Mat3 lattice;
    std::vector<Vec3> atoms;  // Cartesian, Å
    Vec3 centre;              // Cartesian, Å
    double radius;            // Å
};

// How many cells the sphere spans along each axis, from the distance between
// lattice planes.
inline std::array<long, 3> cell_reach(const SphereSum& sum) {
    const Mat3& L = sum.lattice;
    const double volume = std::fabs(dot(L[0], cross(L[1], L[2])));
    std::array<long, 3> reach{};
    for (int i = 0; i < 3; ++i) {
        const Vec3 normal = cross(L[(i + 1) % 3], L[(i + 2) % 3]);
        const double spacing = volume / std::sqrt(dot(normal, normal));
        reach[i] = static_cast<long>(std::ceil(sum.radius / spacing)) + 1;
    }
    return reach;
}

// The lattice translation that brings an atom into the cell nearest the centre.
inline std::array<long, 3> nearest_shift(const SphereSum& sum, std::size_t atom) {
    const Mat3& L = sum.lattice;
    const double det = dot(L[0], cross(L[1], L[2]));
    const Vec3 d{sum.atoms[atom][0] - sum.centre[0], sum.atoms[atom][1] - sum.centre[1],
                 sum.atoms[atom][2] - sum.centre[2]};
    std::array<long, 3> shift{};
    for (int i = 0; i < 3; ++i) {
        shift[i] = std::lround(dot(d, cross(L[(i + 1) % 3], L[(i + 2) % 3])) / det);
    }
    return shift;
}

// Calls visit(atom, cell, r, distance) for every image of every atom with
// 0 < |r| <= radius, where r = atom image - centre (Å) and cell holds the
// integer lattice translation of the image.  An image at the centre itself
// carries no direction and is left out.  Every |cell[i]| is at most
// cell_reach[i] + |nearest_shift[i]|.
template <class Visit>
void for_each_image(const SphereSum& sum, Visit&& visit) {
    const Mat3& L = sum.lattice;
    const std::array<long, 3> reach = cell_reach(sum);
    const double r2max = sum.radius * sum.radius;
    for (std::size_t a = 0; a < sum.atoms.size(); ++a) {
        // Starting from the atom's image nearest the centre keeps the bounds
        // valid wherever the given positions sit.
        const std::array<long, 3> shift = nearest_shift(sum, a);
        Vec3 d0{sum.atoms[a][0] - sum.centre[0], sum.atoms[a][1] - sum.centre[1],
                sum.atoms[a][2] - sum.centre[2]};
        for (int c = 0; c < 3; ++c) {
            d0[c] -= shift[0] * L[0][c] + shift[1] * L[1][c] + shift[2] * L[2][c];
        }
        for (long i = -reach[0]; i <= reach[0]; ++i) {
            for (long j = -reach[1]; j <= reach[1]; ++j) {
                const Vec3 row{d0[0] + i * L[0][0] + j * L[1][0], d0[1] + i * L[0][1] + j * L[1][1],
                               d0[2] + i * L[0][2] + j * L[1][2]};
                for (long k = -reach[2]; k <= reach[2]; ++k) {
                    const Vec3 r{row[0] + k * L[2][0], row[1] + k * L[2][1], row[2] + k * L[2][2]};
                    const double r2 = dot(r, r);
                    if (r2 > r2max || r2 == 0.0) {
                        continue;
                    }
                    visit(a, std::array<long, 3>{i - shift[0], j - shift[1], k - shift[2]}, r,
                          std::sqrt(r2));
                }
            }
        }
    }
}

}  // namespace tarvik::fields
