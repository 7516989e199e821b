// Supercell geometry shared by the structure exporters: per axis with
// dimension d the cells run from -(d // 2) to d - d // 2 - 1, and the
// fractional exporters shift them by d // 2 so that cell + offset runs 0..d-1.
#pragma once

#include <tarvik_num/numeric.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tarvik::exporter {

using num::Vec3;
using Cell = std::array<long long, 3>;

// Positive dimensions along the three lattice vectors.
struct SupercellDims {
    std::array<long long, 3> n{1, 1, 1};

    long long first_index(int axis) const { return -(n[axis] / 2); }
    long long offset(int axis) const { return n[axis] / 2; }
    long long cell_count() const { return n[0] * n[1] * n[2]; }
};

// Cells in export order: first axis outermost, third innermost.
std::vector<Cell> supercell_cells(const SupercellDims& dims);

// Fractional coordinates of the supercell for a point at unit-cell fractional
// `frac` in the cell whose index plus offset is `shifted`.
inline Vec3 supercell_fraction(const Vec3& frac, const Cell& shifted, const SupercellDims& dims) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        out[k] = (frac[k] + static_cast<double>(shifted[k])) / static_cast<double>(dims.n[k]);
    }
    return out;
}

// The unit cell as the exporters read it: symbols with one coordinate row each.
struct UnitCell {
    std::vector<std::string> symbols;
    std::vector<Vec3> coords;
};

// Lengths in angstrom and angles in degrees of a (super)cell.
struct CellParameters {
    double a, b, c, alpha, beta, gamma;
};

// Calls visit(number, atom, fraction) for every atom of every cell of the
// supercell in export order (first axis outermost, the atoms of one cell
// innermost), numbered from 1, with the atom's fractional coordinates in the
// supercell.
template <class Visit>
void for_each_supercell_atom(const std::vector<Vec3>& coords, const SupercellDims& dims,
                             Visit&& visit) {
    long long number = 0;
    // Index plus offset runs from 0 to d - 1 along each axis.
    for (long long i = 0; i < dims.n[0]; ++i) {
        for (long long j = 0; j < dims.n[1]; ++j) {
            for (long long k = 0; k < dims.n[2]; ++k) {
                for (std::size_t atom = 0; atom < coords.size(); ++atom) {
                    visit(++number, atom, supercell_fraction(coords[atom], {i, j, k}, dims));
                }
            }
        }
    }
}

}  // namespace tarvik::exporter
