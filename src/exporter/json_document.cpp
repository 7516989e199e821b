/*
 * Builds the export document as nested Python dicts and lists, and separately turns such a
 * document into JSON text. json_document copies attributes of the crystal and the sites into dicts
 * whose insertion order becomes the key order of the text. native_json walks a document through
 * the recursive write_value, which picks a JsonWriter call by Python type and gives up with false
 * at the first value it does not handle. Both work on live Python objects, so the caller must hold
 * the GIL.
 */
#include "json_document.hpp"

#include "core/json_writer.hpp"
#include "record_reading.hpp"

#include <charconv>

namespace tarvik::exporter {

namespace {

// Deeper documents go to Python's encoder, which also detects cycles.
constexpr int max_native_depth = 200;

// Hands `emit` the string's own storage in whichever width Python chose for it, so nothing is
// encoded or copied first. `emit` must accept all three unit types, hence the generic lambdas at
// the call sites. The pointer belongs to the str and must not outlive it.
template <class Emit>
bool with_units(py::handle text, Emit&& emit) {
    PyObject* s = text.ptr();
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: emit(PyUnicode_1BYTE_DATA(s), length); break;
        case PyUnicode_2BYTE_KIND: emit(PyUnicode_2BYTE_DATA(s), length); break;
        default: emit(PyUnicode_4BYTE_DATA(s), length); break;
    }
    return true;
}

// Integers that fit a long long are formatted here; larger ones take their decimal text from
// Python.
bool write_integer(JsonWriter& writer, py::handle value) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) {
        // -1 is both a valid result and the error mark, so the Python error state decides which
        // one it is.
        if (small == -1 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        char buf[24];
        auto result = std::to_chars(buf, buf + sizeof buf, small);
        writer.integer_value(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
        return true;
    }
    // int.__repr__, as the encoder calls it (it refuses over-long ints alike).
    PyObject* text = PyLong_Type.tp_repr(value.ptr());
    if (!text) {
        throw py::error_already_set();
    }
    // PyUnicode_AsUTF8 returns memory owned by the str, so `owned` has to live until the writer
    // has copied the digits.
    auto owned = py::reinterpret_steal<py::object>(text);
    writer.integer_value(PyUnicode_AsUTF8(text));
    return true;
}

// Writes one value and, for containers, their contents by recursion. False means the text so far
// is incomplete and must be thrown away, since containers are left open; a Python failure is
// thrown instead.
bool write_value(JsonWriter& writer, py::handle value, int depth) {
    PyObject* v = value.ptr();
    if (PyUnicode_Check(v)) {
        return with_units(value, [&](const auto* units, std::size_t n) {
            writer.string_value(units, n);
        });
    }
    if (v == Py_None) {
        writer.null_value();
        return true;
    }
    // bool is a subclass of int in Python, so this test must come before the integer test or True
    // would be written as 1.
    if (v == Py_True || v == Py_False) {
        writer.bool_value(v == Py_True);
        return true;
    }
    if (PyLong_Check(v)) {
        return write_integer(writer, value);
    }
    if (PyFloat_Check(v)) {
        writer.float_value(PyFloat_AS_DOUBLE(v));
        return true;
    }
    // Scalars have been dealt with by now, so the limit applies to containers: the document itself
    // is at depth 0, and a list at depth 200 is refused while a number there is still written.
    if (depth >= max_native_depth) {
        return false;
    }
    // Subclasses fail the exact test and end in the final false, because they may override
    // iteration in ways that direct item access would miss.
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        writer.begin_array();
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!write_value(writer, PySequence_Fast_GET_ITEM(v, i), depth + 1)) {
                return false;
            }
        }
        writer.end_array();
        return true;
    }
    if (PyDict_CheckExact(v)) {
        writer.begin_object();
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        // PyDict_Next follows insertion order and lends its references, so key and item are not
        // released here.
        while (PyDict_Next(v, &position, &key, &item)) {
            if (!PyUnicode_Check(key)) {
                return false;  // numbers, bools and None become keys by Python's rules
            }
            with_units(key, [&](const auto* units, std::size_t n) { writer.key(units, n); });
            if (!write_value(writer, item, depth + 1)) {
                return false;
            }
        }
        writer.end_object();
        return true;
    }
    return false;
}

py::dict atom_entry(py::handle symbol, py::handle position) {
    py::dict atom;
    atom["symbol"] = symbol;
    atom["cart_coords"] = position;
    return atom;
}

// getattr(site, "supercell_index", [0, 0, 0])
py::object supercell_index(py::handle site) {
    // The attribute is looked up directly so that a missing one can be told from a failing one:
    // AttributeError leads to the default, while other errors reach the caller.
    if (PyObject* index = PyObject_GetAttrString(site.ptr(), "supercell_index")) {
        return py::reinterpret_steal<py::object>(index);
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    py::list home_cell;
    for (int k = 0; k < 3; ++k) {
        home_cell.append(0);
    }
    return home_cell;
}

}  // namespace

// Reads the crystal first and then the sites, storing most attributes as they come and turning
// arrays into nested lists with tolist().
py::dict json_document(py::handle crystal, py::handle sites, py::handle dims) {
    py::dict metadata;
    metadata["supercell_dims"] = dims;

    py::dict structure;
    structure["formula"] = crystal.attr("formula");
    structure["space_group"] = crystal.attr("space_group");
    structure["volume_ang3"] = crystal.attr("volume");
    py::object n_atoms = crystal.attr("n_atoms_unit");
    structure["n_atoms"] = n_atoms;
    structure["lattice"] = crystal.attr("lattice_matrix").attr("tolist")();
    const long long count = atom_count(n_atoms);
    // Slicing before tolist() converts no more rows than the document needs.
    py::list positions = leading_items(crystal.attr("positions"), count).attr("tolist")();
    py::object symbols = leading_items(crystal.attr("symbols"), count);
    const auto rows = static_cast<long long>(positions.size());
    const auto names = static_cast<long long>(py::len(symbols));
    // A slice past the end is silently shorter, so the lengths are checked before the loop indexes
    // both sequences up to `count`.
    if (rows < count || names < count) {
        throw py::value_error("positions and symbols hold " + std::to_string(rows) + " and " +
                              std::to_string(names) + " entries, fewer than n_atoms_unit (" +
                              std::to_string(count) + ")");
    }
    py::list atoms;
    for (long long i = 0; i < count; ++i) {
        atoms.append(atom_entry(symbols[py::int_(i)], positions[static_cast<std::size_t>(i)]));
    }
    structure["atoms"] = atoms;

    py::list muon_sites;
    long long number = 0;
    // Site ids start at 1 and follow the iteration order of `sites`.
    for (py::handle site : sites) {
        py::dict entry;
        entry["site_id"] = py::int_(++number);
        entry["confidence_percent"] = site.attr("probability");
        entry["frac_coords"] = site.attr("frac_coords").attr("tolist")();
        entry["cart_coords"] = site.attr("cart_coords").attr("tolist")();
        entry["energy"] = site.attr("energy");
        entry["zpe_ev"] = site.attr("zpe");
        entry["distances_ang"] = site.attr("distances");
        entry["symmetry_multiplicity"] = site.attr("count");
        entry["supercell_index"] = supercell_index(site);
        muon_sites.append(entry);
    }

    py::dict document;
    document["metadata"] = metadata;
    document["structure"] = structure;
    document["muon_sites"] = muon_sites;
    return document;
}

// The writer is local, so half-written text vanishes with it when write_value returns false.
std::optional<std::string> native_json(py::handle document) {
    JsonWriter writer(2);
    if (!write_value(writer, document, 0)) {
        return std::nullopt;
    }
    return writer.take();
}

}  // namespace tarvik::exporter
