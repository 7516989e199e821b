/*
 * Converts text between Python str and UTF-8 std::string, and writes a finished text to a file
 * through Python's own open. Failed Python calls surface as py::error_already_set, and the GIL
 * must be held.
 */
#include "python_text.hpp"

namespace tarvik::exporter {

// Tries the plain conversion first and falls back to "surrogatepass" when the str holds a lone
// surrogate, which strict UTF-8 refuses. The size is passed along, so embedded null characters
// survive.
std::string utf8(py::handle text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
        return std::string(data, static_cast<std::size_t>(size));
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (!encoded) {
        throw py::error_already_set();
    }
    auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(bytes);
}

std::string str_utf8(py::handle value) {
    return utf8(py::str(value));
}

py::str to_python(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                             "surrogatepass");
    if (!decoded) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

py::object write_text_file(py::handle path, py::handle text, bool untranslated) {
    using namespace pybind11::literals;
    py::object open = py::module_::import("builtins").attr("open");
    // An empty newline argument keeps "\n" as it is; without it, text mode writes the platform's
    // line ending.
    py::object file = untranslated ? open(path, "w", "newline"_a = "") : open(path, "w");
    try {
        file.attr("write")(text);
    } catch (py::error_already_set& error) {
        try {
            file.attr("close")();
        } catch (py::error_already_set& close_error) {
            // The failed close reports the failed write as its context.
            PyException_SetContext(close_error.value().ptr(), error.value().inc_ref().ptr());
            // A bare throw here passes on the close error, now carrying the write error; the one
            // below, reached when closing succeeds, passes on the write error.
            throw;
        }
        throw;
    }
    // Closing flushes buffered text and can fail too, so it stays outside the try block: its error
    // goes straight out and close is not called a second time.
    file.attr("close")();
    return py::bool_(true);
}

}  // namespace tarvik::exporter
