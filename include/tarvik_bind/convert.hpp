// Argument conversions at entry: float and int conversion by the
// interpreter's own rules, exact container and str types with the message
// callers already match on.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tarvik::bind {

namespace py = pybind11;

[[noreturn]] inline void raise_incorrect_type(py::handle value, const char* arg,
                                              const char* expected, bool note_subclass = false) {
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg,
                 expected, Py_TYPE(value.ptr())->tp_name);
    if (note_subclass) {
        py::error_already_set err;
        std::string note = std::string("Subclasses of ") + expected +
                           " are refused; pass a plain " + expected + ".";
        err.value().attr("add_note")(note);
        throw err;
    }
    throw py::error_already_set();
}

// float(x) as the C level does it: a str gives "must be real number, not str".
inline double to_double(py::handle value) {
    double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return v;
}

// An int, or a number converted with int(); anything else is refused.
inline py::int_ to_int(py::handle value, const char* arg) {
    if (PyLong_Check(value.ptr())) {
        return py::reinterpret_borrow<py::int_>(value);
    }
    if (!PyNumber_Check(value.ptr())) {
        raise_incorrect_type(value, arg, "int");
    }
    PyObject* converted = PyNumber_Long(value.ptr());
    if (!converted) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::int_>(converted);
}

inline long long to_long_long(py::handle value, const char* arg) {
    long long v = PyLong_AsLongLong(to_int(value, arg).ptr());
    if (v == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return v;
}

// Exactly `type`: subclasses are refused too.
inline void require_exact(py::handle value, PyTypeObject* type, const char* arg,
                          const char* expected, bool note_subclass = false) {
    if (Py_TYPE(value.ptr()) != type) {
        raise_incorrect_type(value, arg, expected,
                             note_subclass && PyObject_TypeCheck(value.ptr(), type));
    }
}

inline void require_str(py::handle v, const char* arg, bool note = false) {
    require_exact(v, &PyUnicode_Type, arg, "str", note);
}
inline void require_list(py::handle v, const char* arg, bool note = false) {
    require_exact(v, &PyList_Type, arg, "list", note);
}
inline void require_tuple(py::handle v, const char* arg, bool note = false) {
    require_exact(v, &PyTuple_Type, arg, "tuple", note);
}
inline void require_dict(py::handle v, const char* arg, bool note = false) {
    require_exact(v, &PyDict_Type, arg, "dict", note);
}

}  // namespace tarvik::bind
