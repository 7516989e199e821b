// Reading the crystal and site records (any object with the attributes the
// exporters use) into the plain values the layouts take.
#pragma once

#include "core/supercell.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tarvik::exporter {

namespace py = pybind11;

// Upper bound on the atom lines (and cells) of one expanded export: beyond it
// the text alone would take gigabytes.
constexpr long long max_exported_atoms = 10'000'000;

// Three whole numbers above zero, else ValueError naming the tuple; an entry
// that is no number is a TypeError as for any int argument.
SupercellDims read_supercell_dims(py::handle dims);
// Refuses a supercell of more than max_exported_atoms atoms or cells.
void check_expansion_size(const SupercellDims& dims, long long atoms_per_cell, py::handle given);

// sequence[:count]
py::object leading_items(py::handle sequence, long long count);

// An atom count as an index, not negative.
long long atom_count(py::handle n_atoms_unit);
// crystal.n_atoms_unit as such a count.
long long read_atom_count(py::handle crystal);
// str() of the first `count` symbols.
std::vector<std::string> read_unit_symbols(py::handle crystal, long long count);
// The first `count` rows of crystal.positions as an array of shape (count, 3).
py::object unit_positions(const py::dict& globals, py::handle crystal, long long count);

// Rows of a (m, 3) array-like as doubles.
std::vector<Vec3> read_rows(const py::dict& globals, py::handle rows, const char* what);
// An attribute of site number `number` (from 1) holding three numbers.
Vec3 read_site_vector(const py::dict& globals, py::handle site, const char* attribute,
                      std::size_t number);
// The same attribute of every site, e.g. "frac_coords".
std::vector<Vec3> read_site_vectors(const py::dict& globals, py::handle sites,
                                    const char* attribute);

// Unit-cell fractional coordinates: each Cartesian row times inv(lattice)
// by numpy, whose row-vector product rounds as the library decides.
std::vector<Vec3> unit_fractions(const py::dict& globals, py::handle crystal, long long count);
// Cartesian translation of each supercell cell, (i, j, k) @ lattice by numpy.
std::vector<Vec3> cell_shifts(const py::dict& globals, py::handle crystal,
                              const std::vector<Cell>& cells);

// Lengths and angles of the supercell lattice as pymatgen's Lattice gives them.
CellParameters supercell_parameters(const py::dict& globals, py::handle crystal,
                                    const SupercellDims& dims);

}  // namespace tarvik::exporter
