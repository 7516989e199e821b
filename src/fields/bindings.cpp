// tarvik.lattice_sums: the lattice sums behind the fields a muon feels, over
// spheres of growing radius in one pass.
#include "core/dipolar_field.hpp"
#include "core/nuclear_sums.hpp"
#include "inputs.hpp"

#include <tarvik_bind/bind.hpp>

#include <numbers>
#include <string>

namespace py = pybind11;
namespace tb = tarvik::bind;
namespace tf = tarvik::fields;

namespace {

// Beyond this many cells inside the sphere a sum would run for many minutes.
constexpr double max_cells = 2e9;
// The limit applies along each lattice vector on its own, and a position exactly this many cells
// away is still accepted.
constexpr double max_offset = 1e6;

// Gathers the checked geometry and applies both size limits before a sum starts. The radii must
// come from radii_from: back() needs a non-empty list, and only ascending order makes the last
// entry the largest radius, which is the one the sphere takes.
tf::SphereSum sphere(py::handle lattice, py::handle positions, py::handle centre,
                     const std::vector<double>& radii) {
    tf::SphereSum sum{tf::lattice_from(lattice), tf::rows_from(positions, "positions"),
                      tf::vector_from(centre, "centre"), radii.back()};
    const tf::Mat3& L = sum.lattice;
    const double volume = std::fabs(tf::dot(L[0], tf::cross(L[1], L[2])));
    // Sphere volume over cell volume estimates the number of cells. A cubic cell of 4 Å has 64 Å³,
    // so a radius of 100 Å gives about 4188790 / 64 = 65450 cells. lattice_from has already
    // refused a vanishing volume, so the division is defined.
    const double cells = 4.0 / 3.0 * std::numbers::pi * sum.radius * sum.radius * sum.radius / volume;
    if (cells > max_cells) {
        throw py::value_error("a sphere of radius " + std::to_string(sum.radius) + " Å holds about " +
                              std::to_string(cells) + " cells; choose a smaller radius");
    }
    // So far from the centre, an offset in cells would lose every digit of the position within its cell.
    const double det = tf::dot(L[0], tf::cross(L[1], L[2]));
    for (std::size_t a = 0; a < sum.atoms.size(); ++a) {
        const tf::Vec3 d{sum.atoms[a][0] - sum.centre[0], sum.atoms[a][1] - sum.centre[1],
                         sum.atoms[a][2] - sum.centre[2]};
        for (int i = 0; i < 3; ++i) {
            // Cramer's rule gives the offset along lattice vector i in cells. It divides by the
            // signed determinant, not the volume, so a left-handed lattice keeps the right sign.
            // The limit also bounds the shifts that nearest_shift rounds to integers and, through
            // them, the phase tables of dipolar_sums.
            const double cells_away = tf::dot(d, tf::cross(L[(i + 1) % 3], L[(i + 2) % 3])) / det;
            // Written as a negated <= so that a NaN, which compares false with everything, is
            // refused too.
            if (!(std::fabs(cells_away) <= max_offset)) {
                throw py::value_error("position " + std::to_string(a) + " lies " + std::to_string(cells_away) +
                                      " cells from the centre; positions must be within " +
                                      std::to_string(static_cast<long>(max_offset)) + " cells of it");
            }
        }
    }
    return sum;
}

template <class T>
py::array_t<double> array_of(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    // The product of the shape must equal values.size(), since the copy below writes that many
    // elements without checking. Values are expected in row-major order, which is numpy's default
    // layout for a new array.
    py::array_t<double> out(shape);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// The indices into a follow the order of .params in the module definition below, so the two must
// change together. The radii are read first because sphere needs the largest of them.
py::object nuclear(const tb::Args& a) {
    const std::vector<double> radii = tf::radii_from(a[4]);
    const tf::SphereSum sum = sphere(a[0], a[1], a[3], radii);
    const std::vector<double> weights = tf::numbers_from(a[2], "weights");
    // The summing loop indexes weights by atom number without a bounds check, so the lengths must
    // agree here.
    if (weights.size() != sum.atoms.size()) {
        throw py::value_error("weights has " + std::to_string(weights.size()) + " entries for " +
                              std::to_string(sum.atoms.size()) + " positions");
    }
    tf::NuclearSums sums;
    {
        // The sum works only on C++ copies of the input, so other Python threads may run
        // meanwhile. The scope closes before the result arrays are made, because creating Python
        // objects needs the GIL again.
        py::gil_scoped_release unlocked;
        sums = tf::nuclear_sums(sum, weights, radii);
    }
    const auto n = static_cast<py::ssize_t>(radii.size());
    return py::make_tuple(array_of(sums.s0, {n}), array_of(sums.s2, {n, 3, 3}),
                          array_of(sums.s4, {n, 3, 3, 3, 3}));
}

py::object dipolar(const tb::Args& a) {
    const std::vector<double> radii = tf::radii_from(a[6]);
    const tf::SphereSum sum = sphere(a[0], a[1], a[5], radii);
    const tf::MagneticStructure moments{tf::rows_from(a[2], "moments_re"), tf::rows_from(a[3], "moments_im"),
                                        tf::vector_from(a[4], "k")};
    // rows_from has fixed the three columns but accepts any number of rows, and dipolar_sums looks
    // up both lists by atom index.
    if (moments.re.size() != sum.atoms.size() || moments.im.size() != sum.atoms.size()) {
        throw py::value_error("moments_re and moments_im need one row per position (" +
                              std::to_string(sum.atoms.size()) + ")");
    }
    std::vector<tf::Vec3> fields;
    {
        py::gil_scoped_release unlocked;
        fields = tf::dipolar_sums(sum, moments, radii);
    }
    // Lays the vectors end to end, so radius i occupies elements 3i to 3i + 2, as the (n, 3) shape
    // expects.
    std::vector<double> flat;
    for (const tf::Vec3& f : fields) {
        flat.insert(flat.end(), f.begin(), f.end());
    }
    return array_of(flat, {static_cast<py::ssize_t>(radii.size()), 3});
}

}  // namespace

TARVIK_MODULE(lattice_sums, m) {
    tb::Module mod(m);
    mod.def({.name = "nuclear_sums",
             .doc = "Sums over the atoms within each radius (Å) of `centre` (Cartesian, Å):\n"
                    "s0 = Σ w/r⁶, s2 = Σ w r̂r̂/r⁶ and s4 = Σ w r̂r̂r̂r̂/r⁶, with w the weight of\n"
                    "each atom.  Returns (s0, s2, s4) with shapes (n,), (n, 3, 3), (n, 3, 3, 3, 3).",
             .params = {{"lattice", "np.ndarray"}, {"positions", "np.ndarray"}, {"weights", "np.ndarray"},
                        {"centre", "np.ndarray"}, {"radii", "np.ndarray"}},
             .returns = "tuple",
             .impl = nuclear});
    mod.def({.name = "dipolar_sums",
             .doc = "Σ (3(m·r̂)r̂ - m)/r³ (μB/Å³) over the moments within each radius (Å) of\n"
                    "`centre` (Cartesian, Å).  Atom j in the cell at lattice translation n\n"
                    "carries m = re_j cos φ + im_j sin φ with φ = 2π k·n; moments are\n"
                    "Cartesian, μB.  Returns shape (n, 3).",
             .params = {{"lattice", "np.ndarray"}, {"positions", "np.ndarray"}, {"moments_re", "np.ndarray"},
                        {"moments_im", "np.ndarray"}, {"k", "np.ndarray"}, {"centre", "np.ndarray"},
                        {"radii", "np.ndarray"}},
             .returns = "np.ndarray",
             .impl = dipolar});
}
