/*
 * Turns the Python crystal and site records into plain C++ values and passes them to the layout
 * functions that build the text. VESTA, XYZ and CIF first go through read_expansion, so the
 * supercell is checked against the atom count before symbols or coordinates are read. CSV needs
 * just the atom count, and JSON builds a Python dict that is serialised natively or by json.dumps.
 * Python errors met on the way propagate as C++ exceptions, so a caller gets the whole text or
 * none.
 */
#include "content.hpp"

#include "core/cif_layout.hpp"
#include "core/csv_layout.hpp"
#include "json_document.hpp"
#include "python_text.hpp"
#include "record_reading.hpp"
#include "core/vesta_layout.hpp"
#include "core/xyz_layout.hpp"

namespace tarvik::exporter {

namespace {

// The supercell checked and the unit cell read, for the expanding formats.
struct Expansion {
    SupercellDims dims;
    long long atoms_per_cell;
};

// Braces fix the order of evaluation: the dims are read before the atom count, so with both
// invalid the error about dims is the one raised. The size check needs both numbers and comes
// last.
Expansion read_expansion(py::handle crystal, py::handle dims) {
    Expansion e{read_supercell_dims(dims), read_atom_count(crystal)};
    check_expansion_size(e.dims, e.atoms_per_cell, dims);
    return e;
}

// format(value, '.Nf'): floats and ints here, anything else by its own __format__.
FixedField fixed_field(py::handle value, int decimals) {
    // The exact checks leave out subclasses such as bool or numpy.float64, which may format
    // themselves differently. A plain double is returned unrounded and csv_text applies its own
    // decimals to it, so the number passed here has to equal the one used there: 1 for
    // probability, 4 for energy and zpe.
    if (PyFloat_CheckExact(value.ptr())) {
        return PyFloat_AS_DOUBLE(value.ptr());
    }
    if (PyLong_CheckExact(value.ptr())) {
        const double converted = PyLong_AsDouble(value.ptr());
        // -1.0 is also a valid conversion, so only a pending error marks failure, for instance
        // OverflowError for an int beyond the range of double.
        if (converted == -1.0 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        return converted;
    }
    py::str spec("." + std::to_string(decimals) + "f");
    PyObject* formatted = PyObject_Format(value.ptr(), spec.ptr());
    if (!formatted) {
        throw py::error_already_set();
    }
    return utf8(py::reinterpret_steal<py::object>(formatted));
}

}  // namespace

py::object vesta_content(const py::dict& globals, py::handle crystal, py::handle sites,
                      py::handle dims) {
    const Expansion e = read_expansion(crystal, dims);
    const std::string formula = str_utf8(crystal.attr("formula"));
    const CellParameters cell = supercell_parameters(globals, crystal, e.dims);
    UnitCell unit{read_unit_symbols(crystal, e.atoms_per_cell),
                  unit_fractions(globals, crystal, e.atoms_per_cell)};
    const std::vector<Vec3> site_fractions = read_site_vectors(globals, sites, "frac_coords");
    return to_python(vesta_text(formula, cell, unit, e.dims, site_fractions));
}

py::object xyz_content(const py::dict& globals, py::handle crystal, py::handle sites,
                    py::handle dims) {
    const Expansion e = read_expansion(crystal, dims);
    const std::string formula = str_utf8(crystal.attr("formula"));
    UnitCell unit{read_unit_symbols(crystal, e.atoms_per_cell), {}};
    unit.coords = read_rows(globals, unit_positions(globals, crystal, e.atoms_per_cell),
                            "positions");
    // Without atoms the cells print nothing, so their shifts are not formed.
    const std::vector<Vec3> shifts = e.atoms_per_cell > 0
                                         ? cell_shifts(globals, crystal, supercell_cells(e.dims))
                                         : std::vector<Vec3>{};
    const std::vector<Vec3> site_positions = read_site_vectors(globals, sites, "cart_coords");
    return to_python(xyz_text(formula, unit, shifts, e.dims, site_positions));
}

py::object cif_content(const py::dict& globals, py::handle crystal, py::handle sites,
                    py::handle dims) {
    const Expansion e = read_expansion(crystal, dims);
    // A formula that is no str fails in str.replace or in "data_" + it.
    py::object block = crystal.attr("formula").attr("replace")(" ", "");
    if (!PyUnicode_Check(block.ptr())) {
        throw py::type_error(std::string("can only concatenate str (not \"") +
                             Py_TYPE(block.ptr())->tp_name + "\") to str");
    }
    const CellParameters cell = supercell_parameters(globals, crystal, e.dims);
    UnitCell unit{read_unit_symbols(crystal, e.atoms_per_cell),
                  unit_fractions(globals, crystal, e.atoms_per_cell)};
    const std::vector<Vec3> site_fractions = read_site_vectors(globals, sites, "frac_coords");
    return to_python(cif_text(utf8(block), cell, unit, e.dims, site_fractions));
}

py::str csv_content(const py::dict& globals, py::handle crystal, py::handle sites) {
    py::module_ builtins = py::module_::import("builtins");
    const long long count = read_atom_count(crystal);
    py::object unit_symbols = leading_items(crystal.attr("symbols"), count);
    // The set drops repeats and sorting fixes the column order: symbols Cu, O, Cu give the columns
    // Cu and O. Header names and the distances of each row both follow this list, so they stay
    // aligned.
    py::list elements = builtins.attr("sorted")(builtins.attr("set")(unit_symbols));
    std::vector<std::string> element_names;
    for (py::handle element : elements) {
        element_names.push_back(str_utf8(element));
    }
    std::vector<CsvSite> rows;
    for (py::handle site : sites) {
        CsvSite row;
        const std::size_t number = rows.size() + 1;
        row.probability = fixed_field(site.attr("probability"), 1);
        row.frac = read_site_vector(globals, site, "frac_coords", number);
        row.cart = read_site_vector(globals, site, "cart_coords", number);
        row.energy = fixed_field(site.attr("energy"), 4);
        row.zpe = fixed_field(site.attr("zpe"), 4);
        // An element that distances lacks yields "N/A", so each row still has one entry per
        // column.
        py::object get = site.attr("distances").attr("get");
        for (py::handle element : elements) {
            row.distances.push_back(str_utf8(get(element, "N/A")));
        }
        rows.push_back(std::move(row));
    }
    return to_python(csv_text(element_names, rows));
}

py::object json_content(const py::dict& globals, py::handle crystal, py::handle sites,
                        py::handle dims) {
    py::dict document = json_document(crystal, sites, dims);
    // An empty result means the document was not serialised natively; json.dumps then does it,
    // taken from the module namespace so that a rebound json is used.
    if (auto text = native_json(document)) {
        return to_python(*text);
    }
    using namespace pybind11::literals;
    return globals["json"].attr("dumps")(document, "indent"_a = 2);
}

}  // namespace tarvik::exporter
