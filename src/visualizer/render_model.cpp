/*
 * Fills the widget's 3D view with one crystal. render_model picks unit-cell or supercell mode; the
 * chosen helper draws the cell outlines and returns the drawn positions with their symbols. These
 * two parallel arrays are the shared state: they are stored on the widget, then feed the bonds,
 * the spheres and the line to the nearest atom. Items are only added here, so the view has to be
 * cleared before a new render. Calls go through Python objects, so errors surface as Python
 * exceptions and can leave a partly filled scene.
 */
#include "render_model.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/geometry.hpp"
#include "numpy_values.hpp"
#include "scene_items.hpp"

namespace tarvik::visualizer {

namespace {

constexpr double kUnitEdgeWidth = 2.5;
constexpr double kSupercellEdgeWidth = 2.0;
constexpr double kBoundingBoxWidth = 1.5;
constexpr double kBondWidth = 3.0;
constexpr double kNearestLineWidth = 3.0;
constexpr int kSphereRows = 12;
constexpr int kSphereCols = 12;

// The exporters' bound: beyond it a supercell takes minutes and gigabytes of
// scene items before anything shows.
constexpr long long kMaxTiledAtoms = 10'000'000;

// Entry k of symbols names the atom in row k of positions. Whatever filters or tiles one must do
// the same to the other; render_model checks only that the counts agree.
struct DrawnAtoms {
    py::object positions;  // M x 3, the array stored for picking
    py::object symbols;
};

// A site without the attribute counts as not being in the supercell, and an empty site list gives
// false, which selects unit-cell mode.
bool any_supercell_site(py::handle sites) {
    py::object no = py::bool_(false);
    for (py::handle site : sites) {
        if (tb::truthy(tb::getattr_or(site, "is_supercell", no))) {
            return true;
        }
    }
    return false;
}

// Draws one cell's outline and keeps just the atoms that lie inside that cell. The candidates are
// requested as 27 times n entries, so n = 4 asks for 108.
DrawnAtoms unit_cell_atoms(const py::module_& m, py::handle view, py::handle crystal,
                           py::handle n, py::handle lattice_obj, const Mat3& lattice) {
    py::object gl = tb::global(m, "gl"), np = tb::global(m, "np");
    py::object count = py::int_(27) * py::reinterpret_borrow<py::object>(n);
    py::object positions = head(crystal.attr("positions"), count);
    py::object symbols = head(crystal.attr("symbols"), count);

    add_box_edges(view, gl, cell_corners(lattice, {0, 0, 0}, {1, 1, 1}), rgba(1, 1, 0, 0.8),
                  kUnitEdgeWidth);

    // Rows of the lattice are the cell vectors, so position = fractional @ L and fractional =
    // position @ inverse(L). For a cubic cell of edge 4, (2, 0, 0) becomes (0.5, 0, 0). A singular
    // lattice makes numpy raise here, after the outline was added.
    py::object inverse = np.attr("linalg").attr("inv")(lattice_obj);
    py::object fractional = tb::steal(PyNumber_MatrixMultiply(positions.ptr(), inverse.ptr()));
    Rows frac = as_rows(fractional, "fractional coordinates");
    // One mask indexes both arrays, which keeps each symbol beside its position.
    py::object mask = bool_mask(inside_unit_cell(frac.data(), frac.shape(0)));
    return {positions[mask], symbols[mask]};
}

long long whole_number(py::handle value, const char* what) {
    py::object index = tb::steal(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is both a legal value and the error mark, so the pending exception decides. An overflow
    // also returns -1 but sets no exception, and is caught by the next test.
    if (n == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (overflow != 0) {
        throw py::value_error(std::string(what) + " " + std::string(py::repr(value)) +
                              " is out of range");
    }
    return n;
}

// Compares by division before multiplying, so the product of the cell counts cannot overflow. With
// 8 atoms per cell the limit is 1,250,000 cells; for 200 cells along each axis the product reaches
// 40,000, which exceeds 1,250,000 / 200 = 6,250 at the third axis, and the call throws. A cell
// without atoms counts as one atom, so the number of cells stays bounded too.
void refuse_large_supercell(py::handle dims_obj, const long long first[3],
                            const long long stop[3], long long atoms_per_cell) {
    const long long limit = kMaxTiledAtoms / std::max(atoms_per_cell, 1LL);
    long long cells = 1;
    for (int x = 0; x < 3; ++x) {
        const long long along = std::max(stop[x] - first[x], 0LL);
        // An axis with no cells skips the division by zero and makes the product 0.
        if (along > 0 && cells > limit / along) {
            throw py::value_error("supercell_dims " + std::string(py::repr(dims_obj)) +
                                  " is too large: the viewer tiles at most " +
                                  std::to_string(kMaxTiledAtoms) +
                                  " atoms and cells, and this crystal has " +
                                  std::to_string(atoms_per_cell) + " atoms per cell");
        }
        cells *= along;
    }
}

[[noreturn]] void refuse_short(const char* field, long long held, const char* what,
                               long long count) {
    throw py::value_error(std::string(field) + " holds " + std::to_string(held) + " " + what +
                          ", fewer than n_atoms_unit (" + std::to_string(count) + ")");
}

// Tiles the unit cell over the requested ranges. The dimension, length and size checks come before
// the first box is drawn, so a request they refuse adds nothing to the view.
DrawnAtoms supercell_atoms(const py::module_& m, py::handle view, py::handle crystal,
                           py::handle n, py::handle lattice_obj, const Mat3& lattice,
                           py::handle dims_obj) {
    py::object gl = tb::global(m, "gl"), np = tb::global(m, "np");
    // Cell counts are integers, as range() takes them.
    std::vector<py::object> dims = tb::unpack(dims_obj, 3);
    // Half-open cell ranges per axis: first is included, stop is not. The loops below use the
    // integers, and lo and hi carry the same bounds to the outline, so box and atoms cover the
    // same cells.
    long long first[3], stop[3];
    Vec3 lo{}, hi{};
    for (int x = 0; x < 3; ++x) {
        std::tie(first[x], stop[x]) = tile_range(whole_number(dims[x], "supercell_dims entry"));
        lo[x] = static_cast<double>(first[x]);
        hi[x] = static_cast<double>(stop[x]);
    }
    Rows unit = as_rows(head(crystal.attr("positions"), n), "positions");
    py::array unit_symbols = np.attr("asanyarray")(head(crystal.attr("symbols"), n));
    const long long count = whole_number(n, "n_atoms_unit");
    if (unit.shape(0) < count) {
        refuse_short("positions", unit.shape(0), "rows", count);
    }
    if (unit_symbols.size() < count) {
        refuse_short("symbols", unit_symbols.size(), "entries", count);
    }
    refuse_large_supercell(dims_obj, first, stop, count);
    std::array<Vec3, 8> outline = cell_corners(lattice, lo, hi);
    add_box_edges(view, gl, outline, rgba(1, 0, 1, 0.5), kSupercellEdgeWidth);

    // Offsets are numpy's (p, q, r) @ L: its BLAS product decides the last
    // bits, and the tiled positions must equal numpy's.
    std::vector<Vec3> offsets;
    // The order of the offsets fixes the order of the atoms, with r running fastest.
    for (long long p = first[0]; p < stop[0]; ++p) {
        for (long long q = first[1]; q < stop[1]; ++q) {
            for (long long r = first[2]; r < stop[2]; ++r) {
                py::object cell = np.attr("array")(py::make_tuple(p, q, r));
                py::object offset = tb::steal(PyNumber_MatrixMultiply(cell.ptr(), lattice_obj.ptr()));
                offsets.push_back(as_vec3(offset, "cell offset"));
            }
        }
    }
    std::vector<double> tiled = tile_positions(unit.data(), unit.shape(0), offsets);
    // The tiled buffer is flat with three doubles per atom, so its size divided by 3 is the row
    // count.
    py::array_t<double> positions({static_cast<py::ssize_t>(tiled.size() / 3), py::ssize_t{3}});
    std::copy(tiled.begin(), tiled.end(), positions.mutable_data());
    // Repeats the whole symbol list once per offset: Na, Cl over two cells gives Na, Cl, Na, Cl.
    // This matches the positions only while tile_positions writes all atoms of one cell before the
    // next.
    py::object symbols = np.attr("tile")(unit_symbols, offsets.size());

    add_box_edges(view, gl, bounding_box_corners(outline), rgba(0, 1, 1, 0.6),
                  kBoundingBoxWidth);
    return {positions, symbols};
}

void add_bonds(py::handle view, py::handle gl, const Rows& atoms) {
    const double* p = atoms.data();
    // i and j are row numbers in the flat array, so atom 2 has its coordinates at p[6], p[7] and
    // p[8]. Each bond becomes a separate line item.
    for (auto [i, j] : bonded_pairs(p, atoms.shape(0))) {
        add_line(view, gl, {p[3 * i], p[3 * i + 1], p[3 * i + 2]},
                 {p[3 * j], p[3 * j + 1], p[3 * j + 2]}, rgba(1.0, 1.0, 1.0, 0.3), kBondWidth);
    }
}

// One shaded sphere per atom; element k of the sorted distinct symbols takes
// palette entry k mod 8.
void add_atoms(const py::module_& m, py::handle view, const Rows& atoms,
               const std::vector<std::string>& symbols, py::handle radii, py::handle sphere) {
    py::object gl = tb::global(m, "gl");
    // The map sorts the symbols, so an element's colour depends on which others are drawn: Cl and
    // Na take entries 0 and 1, but adding Br moves them to 1 and 2.
    std::map<std::string, std::vector<std::size_t>> by_symbol;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        by_symbol[symbols[i]].push_back(i);
    }
    const double* p = atoms.data();
    std::size_t k = 0;
    for (const auto& [symbol, members] : by_symbol) {
        py::object hex = tb::global(m, "ELEMENT_COLORS")[py::int_(k % 8)];
        py::object color = tb::global(m, "hex_to_rgba")(hex);
        // An element missing from the table is drawn with radius 0.8 * 0.5 = 0.4.
        py::object radius = radii.attr("get")(symbol, 0.8) * py::float_(0.5);
        for (std::size_t i : members) {
            py::object mesh = gl.attr("GLMeshItem")(
                py::arg("meshdata") = sphere, py::arg("color") = color,
                py::arg("shader") = "shaded", py::arg("glOptions") = "opaque");
            // All atoms share one unit-sphere mesh, so the scale factor is the drawn radius. The
            // translation is applied in the parent's frame and is not scaled with it.
            mesh.attr("scale")(radius, radius, radius);
            mesh.attr("translate")(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
            view.attr("addItem")(mesh);
        }
        ++k;
    }
}

// Python's own formatter ignores the C locale, so the decimal mark is a point: 1.23456 gives
// 1.235. The buffer belongs to Python's allocator and must be released with PyMem_Free.
std::string three_decimals(double value) {
    char* text = PyOS_double_to_string(value, 'f', 3, 0, nullptr);
    if (!text) {
        throw py::error_already_set();
    }
    std::string out(text);
    PyMem_Free(text);
    return out;
}

// The line from the selected site to its nearest drawn atom and, if it can
// be made, the distance label at their midpoint.
void add_nearest_atom(const py::module_& m, py::handle view, py::handle site_coords,
                      const Rows& atoms, py::handle symbols) {
    py::object gl = tb::global(m, "gl");
    Vec3 site = as_vec3(site_coords, "cart_coords");
    auto nearest = nearest_atom(atoms.data(), atoms.shape(0), site);
    // Without any drawn atom there is nothing to measure to, and the ValueError leaves
    // render_model at the selected site, whose marker is already in the view.
    if (!nearest) {
        throw py::value_error("attempt to get argmin of an empty sequence");
    }
    const double* a = atoms.data() + 3 * nearest->index;
    Vec3 atom{a[0], a[1], a[2]};
    add_line(view, gl, site, atom, rgba(1, 1, 0, 1), kNearestLineWidth);
    // The line is already in the view, so an ordinary Python error while making the label costs
    // only the label. Other Python errors are passed on.
    try {
        py::object symbol = symbols[py::int_(nearest->index)];
        std::string text = tb::formatted(symbol).cast<std::string>() + ": " +
                           three_decimals(nearest->distance) + " A";
        py::array_t<double> middle(3);
        for (int x = 0; x < 3; ++x) {
            middle.mutable_at(x) = (site[x] + atom[x]) / 2.0;
        }
        py::object label =
            gl.attr("GLTextItem")(py::arg("pos") = middle, py::arg("text") = text,
                                  py::arg("color") = py::make_tuple(255, 255, 0, 255));
        py::object font = label.attr("font");
        font.attr("setPointSize")(14);
        font.attr("setBold")(true);
        // The changed font is handed back through setData so that the item takes it over.
        label.attr("setData")(py::arg("font") = font);
        view.attr("addItem")(label);
    } catch (py::error_already_set& e) {
        if (!tb::is_ordinary(e)) {
            throw;
        }
    }
}

}  // namespace

py::object render_model(const py::module_& m, py::handle self) {
    py::object crystal = self.attr("crystal");
    if (!tb::truthy(crystal)) {
        return py::bool_(false);
    }
    py::object n = crystal.attr("n_atoms_unit");
    py::object lattice_obj = crystal.attr("lattice_matrix");
    py::object sites = self.attr("sites");
    py::object view = self.attr("view");
    py::object gl = tb::global(m, "gl");
    Mat3 lattice = as_mat3(lattice_obj);

    // A single supercell site switches the whole scene to supercell mode.
    DrawnAtoms drawn = any_supercell_site(sites)
                           ? supercell_atoms(m, view, crystal, n, lattice_obj, lattice,
                                             self.attr("supercell_dims"))
                           : unit_cell_atoms(m, view, crystal, n, lattice_obj, lattice);
    // Stored before the checks and drawing below, so these arrays are in place even if a later
    // step throws.
    self.attr("last_render_data") = py::make_tuple(drawn.positions, drawn.symbols);
    Rows atoms = as_rows(drawn.positions, "drawn positions");
    // The atom loop reads one position per symbol.
    std::vector<std::string> symbols = texts(drawn.symbols);
    // add_atoms takes its indices from the symbols and reads positions through a raw pointer;
    // extra symbols would read past the end, and missing ones would leave atoms undrawn.
    if (static_cast<py::ssize_t>(symbols.size()) != atoms.shape(0)) {
        throw py::value_error("the drawn atoms have " + std::to_string(atoms.shape(0)) +
                              " positions but " + std::to_string(symbols.size()) + " symbols");
    }

    py::object sphere = gl.attr("MeshData").attr("sphere")(py::arg("rows") = kSphereRows,
                                                            py::arg("cols") = kSphereCols);
    add_bonds(view, gl, atoms);

    py::object radii = tb::import_from("tarvik.config", "SHANNON_RADII");
    add_atoms(m, view, atoms, symbols, radii, sphere);

    // With the fallback radius 0.3 this is 0.3 / 2 * 0.45 = 0.0675. Times 200 and 1.5 it gives a
    // marker of 20.25 pixels, or 33.75 with the selected site's factor of 2.5.
    py::object muon_radius =
        radii.attr("get")("H", 0.3) / py::float_(2.0) * py::float_(0.45);
    py::object selected_idx = self.attr("selected_site_idx");
    std::size_t idx = 0;
    for (py::handle site : sites) {
        // Compared as Python objects, so an index that equals no position, such as None or -1,
        // selects no site and raises nothing.
        bool selected = py::int_(idx).equal(selected_idx);
        py::object size = muon_radius * py::int_(200) * py::float_(selected ? 2.5 : 1.5);
        py::tuple color = selected ? rgba(1.0, 1.0, 0.0, 1.0) : rgba(0.7, 0.0, 0.7, 1.0);
        py::object coords = site.attr("cart_coords");
        // Wrapping the coordinates in a list gives the scatter item a 1 x 3 array, one row per
        // point.
        py::list one;
        one.append(coords);
        view.attr("addItem")(gl.attr("GLScatterPlotItem")(
            py::arg("pos") = tb::global(m, "np").attr("array")(one), py::arg("size") = size,
            py::arg("color") = color, py::arg("pxMode") = true));
        if (selected) {
            add_nearest_atom(m, view, coords, atoms, drawn.symbols);
        }
        ++idx;
    }
    return py::none();
}

}  // namespace tarvik::visualizer
