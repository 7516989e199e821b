#include "load_grid.hpp"

#include "core/energy_units.hpp"
#include "read_cube.hpp"

#include <string_view>
#include <tuple>

namespace tarvik::potgrid {

namespace py = pybind11;

namespace {

[[noreturn]] void raise_value_error(const py::str& message) {
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw py::error_already_set();
}

// The archive's array under "potential", else its first stored array.
py::object load_archive(const py::module_& np, const py::object& p) {
    py::object archive = np.attr("load")(p);
    py::object array;
    try {
        py::sequence files = archive.attr("files");
        py::object key =
            files.contains("potential") ? py::object(py::str("potential")) : py::object(files[0]);
        array = archive[key].attr("astype")(np.attr("float32"));
    } catch (...) {
        // A file that numpy read as a plain array has nothing to close; its
        // missing `files` is the error to report.
        if (py::hasattr(archive, "close")) {
            archive.attr("close")();
        }
        throw;
    }
    archive.attr("close")();
    return array;
}

// Exact comparison of a str (which may hold any code point) with ASCII text.
bool same_text(const py::object& text, const char* ascii) {
    return PyUnicode_CompareWithASCIIString(text.ptr(), ascii) == 0;
}

bool is_cube(const py::object& p) {
    py::object kind = p.attr("suffix").attr("lower")();
    return same_text(kind, ".cube") || same_text(kind, ".cub");
}

py::object load_array(const py::module_& np, const py::object& p) {
    py::str suffix = p.attr("suffix");
    py::object kind = suffix.attr("lower")();
    if (same_text(kind, ".npy")) {
        return np.attr("load")(p).attr("astype")(np.attr("float32"));
    }
    if (same_text(kind, ".npz")) {
        return load_archive(np, p);
    }
    if (is_cube(p)) {
        return read_cube(p);
    }
    raise_value_error(py::str("Unsupported QE potential format: ") + suffix);
}

}  // namespace

double unit_scale(py::handle units) {
    py::object lowered = units.attr("lower")();
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(lowered.ptr(), &length);
    if (!text) {
        PyErr_Clear();  // lone surrogates: no unit's name
    }
    const auto factor =
        text ? unit_factor(std::string_view(text, static_cast<std::size_t>(length))) : std::nullopt;
    if (!factor) {
        raise_value_error(py::str("Unknown potential units: ") +
                          py::reinterpret_borrow<py::str>(units));
    }
    return *factor;
}

namespace {

// The array in eV: checked to be 3-D, then scaled.  The array is this call's
// own, so it is scaled in place; numpy computes float32(x) * float32(factor)
// either way.
py::object in_ev(const py::object& array, py::handle units) {
    if (py::int_(array.attr("ndim")).cast<long>() != 3) {
        raise_value_error(py::str("QE potential grid must be 3D, got shape ") +
                          py::str(array.attr("shape")));
    }
    array.attr("__imul__")(unit_scale(units));
    return array;
}

}  // namespace

py::object load_grid_array(py::handle path, py::handle units) {
    py::module_ np = py::module_::import("numpy");
    py::object p = py::module_::import("pathlib").attr("Path")(path);
    return in_ev(load_array(np, p), units);
}

py::object load_grid(py::handle path, py::handle units, py::handle device) {
    py::module_ np = py::module_::import("numpy");
    py::object p = py::module_::import("pathlib").attr("Path")(path);
    py::object array;
    py::object tensor = py::none();
    if (is_cube(p)) {
        // A cube's values go straight into the tensor, where torch makes it
        // in the processor's memory: the copy into a new tensor is spared.
        std::tie(array, tensor) = read_cube_for_tensor(p, device);
    } else {
        array = load_array(np, p);
    }
    in_ev(array, units);
    if (tensor.is_none()) {
        // Imported only here: torch takes seconds to import, and callers
        // that want numpy take the array above.
        py::module_ torch = py::module_::import("torch");
        tensor = torch.attr("tensor")(array, py::arg("dtype") = torch.attr("float32"),
                                      py::arg("device") = device);
    }
    return py::make_tuple(tensor.attr("unsqueeze")(0).attr("unsqueeze")(0), "eV");
}

}  // namespace tarvik::potgrid
