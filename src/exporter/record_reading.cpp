/*
 * Reads the Python crystal, site and dimension objects into plain C++ values, checking them on the
 * way so that the layouts can index without further tests. Counts and dimensions are read first,
 * since the symbol and position readers take the atom count as a parameter. Arrays pass through
 * as_doubles, which refuses non-numeric data and yields contiguous float64, and then through a
 * shape check before their memory is read. Matrix work is left to numpy, taken from the "np" entry
 * of the `globals` dict, and cell lengths and angles to pymatgen.
 */
#include "record_reading.hpp"

#include "python_text.hpp"

#include <tarvik_bind/convert.hpp>

#include <pybind11/numpy.h>

#include <climits>
#include <cstdint>

namespace tarvik::exporter {

namespace tb = tarvik::bind;
using namespace pybind11::literals;

namespace {

[[noreturn]] void refuse_dims(py::handle dims) {
    throw py::value_error("supercell_dims must be three positive integers, got " +
                          utf8(py::repr(dims)));
}

[[noreturn]] void refuse_short_symbols(long long available, long long count) {
    throw py::value_error("symbols holds " + std::to_string(available) +
                          " entries, fewer than n_atoms_unit (" + std::to_string(count) + ")");
}

py::object numpy(const py::dict& globals) { return globals["np"]; }

// Expects a C-contiguous float64 array of shape (n, 3), because it walks raw memory three numbers
// at a time; callers check the shape and as_doubles provides the rest.
std::vector<Vec3> copy_rows(const py::array& array) {
    const auto* data = static_cast<const double*>(array.data());
    std::vector<Vec3> rows(static_cast<std::size_t>(array.shape(0)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
    }
    return rows;
}

// The dtype of an object array says nothing about its contents, so each element is looked at,
// through `flat` whatever the number of dimensions.
bool holds_text_or_complex(const py::array& objects) {
    for (py::handle item : objects.attr("flat")) {
        PyObject* o = item.ptr();
        if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyComplex_Check(o)) {
            return true;
        }
    }
    return false;
}

// Numbers only: numpy would read text, bytes and complex values as floats
// where format(x, '.6f') and numpy arithmetic refuse them.
py::array as_doubles(const py::dict& globals, py::handle value, const std::string& what) {
    // No dtype is requested yet, so the kind numpy derives from the input itself can still be
    // judged; asking for float64 at once would turn the text "1.5" into a number.
    py::array given = numpy(globals).attr("asarray")(value);
    const char kind = given.dtype().kind();
    // Accepted are booleans, signed and unsigned integers and floats, plus object arrays free of
    // text, bytes and complex values.
    const bool numbers = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' ||
                         (kind == 'O' && !holds_text_or_complex(given));
    if (!numbers) {
        throw py::type_error(what + " must hold real numbers, got " + utf8(py::repr(value)));
    }
    return numpy(globals).attr("ascontiguousarray")(given, "dtype"_a = "float64");
}

}  // namespace

// Does sequence[:count] through Python's own slicing, so lists, tuples and numpy arrays all work.
// A sequence that is too short yields fewer items without an error, which is why callers compare
// lengths afterwards.
py::object leading_items(py::handle sequence, long long count) {
    auto stop = py::int_(count);
    auto range = py::reinterpret_steal<py::object>(PySlice_New(Py_None, stop.ptr(), Py_None));
    if (!range) {
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(sequence)[range];
}

// `dims` must already be a tuple, as the size and item macros used here do not check the type. On
// return the three dimensions are positive.
SupercellDims read_supercell_dims(py::handle dims) {
    if (PyTuple_GET_SIZE(dims.ptr()) != 3) {
        refuse_dims(dims);
    }
    SupercellDims out;
    for (int k = 0; k < 3; ++k) {
        py::handle entry(PyTuple_GET_ITEM(dims.ptr(), k));
        py::int_ value = tb::to_int(entry, "supercell_dims");
        // 2.0 is taken as 2; 2.5 would silently build a different supercell.
        const int whole = PyObject_RichCompareBool(entry.ptr(), value.ptr(), Py_EQ);
        if (whole < 0) {
            throw py::error_already_set();
        }
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // The sign of `overflow` tells in which direction the integer left the long long range, so
        // a hugely negative entry is refused here together with zero and ordinary negatives.
        if (!whole || overflow < 0 || (overflow == 0 && n <= 0)) {
            refuse_dims(dims);
        }
        // A hugely positive entry is valid as a positive integer; it is held at the largest long
        // long so that check_expansion_size can judge its size.
        out.n[k] = overflow > 0 ? LLONG_MAX : n;
    }
    return out;
}

// Limits cells times atoms per cell, counting an empty crystal as one atom per cell so that the
// number of cells is bounded too. The dimensions must be positive, since `cells` becomes a
// divisor.
void check_expansion_size(const SupercellDims& dims, long long atoms_per_cell, py::handle given) {
    const long long max_cells = max_exported_atoms / (atoms_per_cell > 1 ? atoms_per_cell : 1);
    long long cells = 1;
    for (long long n : dims.n) {
        // Dividing the limit instead of multiplying first keeps the product from overflowing. If
        // max_cells were 100, dimensions 5, 5, 5 would be tested against 100, 20 and 4, and the
        // third would be refused.
        if (n > max_cells / cells) {
            throw py::value_error("supercell_dims " + utf8(py::repr(given)) +
                                  " is too large: an export holds at most " +
                                  std::to_string(max_exported_atoms) +
                                  " atoms and cells, and this crystal has " +
                                  std::to_string(atoms_per_cell) + " atoms per cell");
        }
        cells *= n;
    }
}

long long read_atom_count(py::handle crystal) {
    return atom_count(crystal.attr("n_atoms_unit"));
}

// PyNumber_Index takes Python and numpy integers but raises TypeError for floats, so 2.0 is
// refused here although the dimensions accept it.
long long atom_count(py::handle value) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (!index) {
        throw py::error_already_set();
    }
    const long long count = PyLong_AsLongLong(index);
    Py_DECREF(index);
    // -1 may be a real value or the error mark; a real -1 falls through to the negative check
    // below.
    if (count == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (count < 0) {
        throw py::value_error("n_atoms_unit must not be negative, got " + utf8(py::repr(value)));
    }
    return count;
}

// Returns exactly `count` symbols, each converted with str() and encoded as UTF-8, or throws.
std::vector<std::string> read_unit_symbols(py::handle crystal, long long count) {
    py::object unit = leading_items(crystal.attr("symbols"), count);
    const auto available = static_cast<long long>(py::len(unit));
    if (available < count) {
        refuse_short_symbols(available, count);
    }
    std::vector<std::string> symbols;
    symbols.reserve(static_cast<std::size_t>(count));
    for (py::handle symbol : unit) {
        // Iteration may yield more than len() promised, so it is cut off at `count`.
        if (static_cast<long long>(symbols.size()) == count) {
            break;
        }
        symbols.push_back(str_utf8(symbol));
    }
    // len() is the sequence's own claim; the layouts index what iteration gave.
    if (static_cast<long long>(symbols.size()) < count) {
        refuse_short_symbols(static_cast<long long>(symbols.size()), count);
    }
    return symbols;
}

// Returns the first `count` position rows as a numpy array of whatever dtype they have; the
// conversion to doubles comes later, in read_rows.
py::object unit_positions(const py::dict& globals, py::handle crystal, long long count) {
    py::object np = numpy(globals);
    py::object positions = crystal.attr("positions");
    // An empty slice would become an array of shape (0,) and fail the test for two dimensions, so
    // the empty crystal gets its (0, 3) array directly.
    if (count == 0) {
        return np.attr("empty")(py::make_tuple(0, 3));
    }
    py::array rows = np.attr("asarray")(leading_items(positions, count));
    if (rows.ndim() != 2 || rows.shape(1) != 3) {
        throw py::value_error("positions must hold rows of 3 coordinates, got shape " +
                              utf8(py::repr(rows.attr("shape"))));
    }
    if (rows.shape(0) < count) {
        throw py::value_error("positions holds " + std::to_string(rows.shape(0)) +
                              " rows, fewer than n_atoms_unit (" + std::to_string(count) + ")");
    }
    return rows;
}

// Turns an array-like of shape (n, 3) into C++ rows; `what` names the data in error messages.
std::vector<Vec3> read_rows(const py::dict& globals, py::handle rows, const char* what) {
    py::array array = as_doubles(globals, rows, what);
    if (array.ndim() != 2 || array.shape(1) != 3) {
        throw py::value_error(std::string(what) + " must hold rows of 3 numbers, got shape " +
                              utf8(py::repr(array.attr("shape"))));
    }
    return copy_rows(array);
}

// `number` is the site's position counted from 1 and appears in error messages alone.
Vec3 read_site_vector(const py::dict& globals, py::handle site, const char* attribute,
                      std::size_t number) {
    py::object value = site.attr(attribute);
    py::array array =
        as_doubles(globals, value, std::string(attribute) + " of site " + std::to_string(number));
    if (array.ndim() != 1 || array.shape(0) != 3) {
        throw py::value_error(std::string(attribute) + " of site " + std::to_string(number) +
                              " must hold 3 numbers, got " + utf8(py::repr(value)));
    }
    // The shape check above makes these three reads valid, and `array` keeps the memory alive
    // until they are copied.
    const auto* data = static_cast<const double*>(array.data());
    return {data[0], data[1], data[2]};
}

// The size reached so far plus one gives the number of the site being read.
std::vector<Vec3> read_site_vectors(const py::dict& globals, py::handle sites,
                                    const char* attribute) {
    std::vector<Vec3> out;
    out.reserve(py::len(sites));
    for (py::handle site : sites) {
        out.push_back(read_site_vector(globals, site, attribute, out.size() + 1));
    }
    return out;
}

// Positions are row vectors, so Cartesian = fraction @ lattice, and multiplying by the inverse on
// the right recovers the fractions. A singular lattice makes numpy raise its own error.
std::vector<Vec3> unit_fractions(const py::dict& globals, py::handle crystal, long long count) {
    py::object np = numpy(globals);
    py::object inverse = np.attr("linalg").attr("inv")(crystal.attr("lattice_matrix"));
    py::object rows = unit_positions(globals, crystal, count);
    // Row by row as (1, 3) @ (3, 3), the product a per-atom loop would take.
    py::object fractions = np.attr("matmul")(np.attr("expand_dims")(rows, 1), inverse);
    // The product has shape (count, 1, 3), and the reshape drops the middle axis.
    return read_rows(globals, fractions.attr("reshape")(count, 3), "fractional coordinates");
}

// Gives the Cartesian translation of each cell in the order of `cells`. Lattice vectors are the
// matrix rows, so cell (1, 0, -1) yields the first vector minus the third.
std::vector<Vec3> cell_shifts(const py::dict& globals, py::handle crystal,
                              const std::vector<Cell>& cells) {
    // The middle axis of length 1 makes each cell its own 1x3 matrix, so matmul forms one separate
    // product per cell.
    py::array_t<std::int64_t> indices({static_cast<py::ssize_t>(cells.size()), py::ssize_t{1},
                                       py::ssize_t{3}});
    auto* data = indices.mutable_data();
    for (std::size_t c = 0; c < cells.size(); ++c) {
        for (int k = 0; k < 3; ++k) {
            data[3 * c + k] = cells[c][k];
        }
    }
    py::object shifts = numpy(globals).attr("matmul")(indices, crystal.attr("lattice_matrix"));
    return read_rows(globals, shifts.attr("reshape")(cells.size(), 3), "cell shifts");
}

// Scales each lattice vector by its dimension and lets pymatgen's Lattice derive the lengths and
// angles.
CellParameters supercell_parameters(const py::dict& globals, py::handle crystal,
                                    const SupercellDims& dims) {
    py::object lattice_type = py::module_::import("pymatgen.core").attr("Lattice");
    const std::vector<Vec3> lattice = read_rows(globals, crystal.attr("lattice_matrix"),
                                                "lattice_matrix");
    // read_rows has ensured three columns but accepts any number of rows, so the row count is
    // checked here before the loop indexes three of them.
    if (lattice.size() != 3) {
        throw py::value_error("lattice_matrix must be 3x3, got " + std::to_string(lattice.size()) +
                              " rows");
    }
    py::array_t<double> stretched({py::ssize_t{3}, py::ssize_t{3}});
    auto* data = stretched.mutable_data();
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j) {
            // Row k is one lattice vector, so its three components share the factor n[k]; the
            // angles depend on directions and are unaffected by it apart from rounding.
            data[3 * k + j] = lattice[k][j] * static_cast<double>(dims.n[k]);
        }
    }
    py::object cell = lattice_type(stretched);
    py::tuple lengths = cell.attr("abc");
    py::tuple angles = cell.attr("angles");
    return {tb::to_double(lengths[0]), tb::to_double(lengths[1]), tb::to_double(lengths[2]),
            tb::to_double(angles[0]),  tb::to_double(angles[1]),  tb::to_double(angles[2])};
}

}  // namespace tarvik::exporter
