// The pieces of the interpreter's own behaviour that methods written in C++
// reproduce: owned references from the C API, global name lookup at call
// time, getattr with a default, truth, tuple unpacking, `from module import
// name`, catching ordinary exceptions, and whether a method is still the
// class's own.
#pragma once

#include "convert.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tarvik::bind {

// Owns a new reference from the C API, raising the pending error on NULL.
inline py::object steal(PyObject* o) {
    if (!o) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(o);
}

// A module global looked up when the method runs, as a Python function
// would, so rebinding a module attribute takes effect.
inline py::object global(const py::module_& m, const char* name) {
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(m.ptr()), name);
    if (!found) {
        found = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    }
    if (!found) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(found);
}

inline bool has_global(const py::module_& m, const char* name) {
    return PyDict_GetItemString(PyModule_GetDict(m.ptr()), name) != nullptr;
}

// getattr(obj, name, fallback): only AttributeError selects the fallback.
inline py::object getattr_or(py::handle obj, const char* name, py::handle fallback) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value) {
        return py::reinterpret_steal<py::object>(value);
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

inline bool has_attribute(py::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    return false;
}

inline bool truthy(py::handle obj) {
    int t = PyObject_IsTrue(obj.ptr());
    if (t < 0) {
        throw py::error_already_set();
    }
    return t == 1;
}

// a, b, ... = obj with the interpreter's messages.
inline std::vector<py::object> unpack(py::handle obj, std::size_t n) {
    PyObject* it = PyObject_GetIter(obj.ptr());
    if (!it) {
        // The interpreter's own test: only an object with no way to iterate.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(obj.ptr())->tp_iter == nullptr &&
            !PySequence_Check(obj.ptr())) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(obj.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> out;
    while (out.size() < n) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (!item) {
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", n,
                         out.size());
            throw py::error_already_set();
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return out;
}

// from <module_name> import <name>
inline py::object import_from(const char* module_name, const char* name) {
    py::module_ module = py::module_::import(module_name);
    PyObject* value = PyObject_GetAttrString(module.ptr(), name);
    if (value) {
        return py::reinterpret_steal<py::object>(value);
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    std::string full = std::string(module_name) + "." + name;
    PyObject* submodule = PyDict_GetItemString(PyImport_GetModuleDict(), full.c_str());
    if (submodule) {
        return py::reinterpret_borrow<py::object>(submodule);
    }
    py::str pkgname(module_name);
    PyObject* path = PyModule_GetFilenameObject(module.ptr());
    py::object message;
    if (!path || !PyUnicode_Check(path)) {
        PyErr_Clear();
        message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
            "cannot import name '%s' from '%s' (unknown location)", name, module_name));
        PyErr_SetImportError(message.ptr(), pkgname.ptr(), nullptr);
    } else {
        py::object owned = py::reinterpret_steal<py::object>(path);
        message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
            "cannot import name '%s' from '%s' (%S)", name, module_name, path));
        PyErr_SetImportError(message.ptr(), pkgname.ptr(), path);
    }
    throw py::error_already_set();
}

// `except Exception:` — ordinary errors only; KeyboardInterrupt and
// SystemExit keep propagating.
inline bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// format(value, ''): the text an f-string shows.
inline py::str formatted(py::handle value) {
    PyObject* text = PyObject_Format(value.ptr(), nullptr);
    if (!text) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

// Python's int(x) of a float: truncation toward zero, with its errors for
// NaN and infinities.
inline py::int_ truncate(double x) {
    PyObject* v = PyNumber_Long(py::float_(x).ptr());
    if (!v) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::int_>(v);
}

// Whether `self.<name>` is the class's own function `original` bound to
// `self`, so that calling it needs no trip through Python: a subclass or an
// instance attribute that replaces it answers no.  A failed lookup answers no
// too and leaves the error to the call that the Python route makes.
inline bool calls_own(py::handle self, const char* name, PyObject* original) {
    PyObject* bound = PyObject_GetAttrString(self.ptr(), name);
    if (!bound) {
        PyErr_Clear();
        return false;
    }
    const bool own = PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == original &&
                     PyMethod_GET_SELF(bound) == self.ptr();
    Py_DECREF(bound);
    return own;
}

}  // namespace tarvik::bind
