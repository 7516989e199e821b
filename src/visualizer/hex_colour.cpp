/*
 * Does the slicing, parsing and division through Python's own operations, so that odd input raises
 * the interpreter's errors and each channel is a Python number.
 */
#include "hex_colour.hpp"

#include <tarvik_bind/bind.hpp>

#include <vector>

namespace tarvik::visualizer {

namespace tb = tarvik::bind;

py::object hex_to_rgba(py::handle hex_str, py::handle alpha) {
    py::object digits = hex_str.attr("lstrip")("#");
    Py_ssize_t n = PyObject_Length(digits.ptr());
    if (n < 0) {
        throw py::error_already_set();
    }
    // For "FF8000" n is 6 and step 2, giving 1.0, 128 / 255 and 0.0. Eight digits also give step
    // 2, hence four channels before alpha; "F80" gives step 1, and F counts as 15, not 255.
    Py_ssize_t step = n / 3;
    // Fewer than three digits end here; with one or two, a zero step would keep the loop below
    // from advancing.
    if (step == 0) {
        PyErr_SetString(PyExc_ValueError, "range() arg 3 must not be zero");
        throw py::error_already_set();
    }
    py::object base16 = py::int_(16);
    py::object divisor = py::float_(255.0);
    std::vector<py::object> channels;
    for (Py_ssize_t i = 0; i < n; i += step) {
        py::object chunk = tb::steal(PySequence_GetSlice(digits.ptr(), i, i + step));
        py::object value = tb::steal(PyObject_CallFunctionObjArgs(
            reinterpret_cast<PyObject*>(&PyLong_Type), chunk.ptr(), base16.ptr(), nullptr));
        channels.push_back(tb::steal(PyNumber_TrueDivide(value.ptr(), divisor.ptr())));
    }
    py::tuple out(channels.size() + 1);
    for (std::size_t k = 0; k < channels.size(); ++k) {
        out[k] = channels[k];
    }
    out[channels.size()] = alpha;
    return out;
}

}  // namespace tarvik::visualizer
