/*
 * Converts between Python objects and the fixed-size vectors and matrices of the relaxer, and
 * formats and prints its progress lines. Inputs first become contiguous double arrays, then have
 * their shape checked before any element is read.
 */
#include "python_values.hpp"

#include <tarvik_bind/python_semantics.hpp>

#include <vector>

namespace tarvik::optimization {

std::array<py::object, 3> unpack3(py::handle value) {
    std::vector<py::object> items = tarvik::bind::unpack(value, 3);
    return {items[0], items[1], items[2]};
}

FloatArray as_float_array(py::handle value) {
    return FloatArray(py::reinterpret_borrow<py::object>(value));
}

namespace {

[[noreturn]] void raise_shape(const FloatArray& array, const char* what, const char* expected) {
    std::string shape = py::str(array.attr("shape"));
    throw py::value_error(std::string(what) + " has shape " + shape + ", expected " + expected);
}

}  // namespace

Vec3 vector3(const FloatArray& array, const char* what) {
    if (array.ndim() != 1 || array.shape(0) != 3) {
        raise_shape(array, what, "(3,)");
    }
    // Plain indexing is valid because FloatArray forces C order and the double type, whatever
    // strides the input had.
    const double* v = array.data();
    return {v[0], v[1], v[2]};
}

Mat3 matrix3(const FloatArray& array, const char* what) {
    if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 3) {
        raise_shape(array, what, "(3, 3)");
    }
    // Row-major layout puts element (i, j) at 3 * i + j, so v[5] is row 1, column 2.
    const double* v = array.data();
    return {Vec3{v[0], v[1], v[2]}, Vec3{v[3], v[4], v[5]}, Vec3{v[6], v[7], v[8]}};
}

py::array_t<double> position_array(const Vec3& position) {
    py::array_t<double> out(3);
    double* v = out.mutable_data();
    for (int i = 0; i < 3; ++i) {
        v[i] = position[i];
    }
    return out;
}

void announce(const std::string& line) {
    py::module_::import("builtins").attr("print")(line);
}

std::string format_float(double value, const char* spec) {
    py::float_ number(value);
    // Returns a new reference, or null with a Python error set; the steal below takes over that
    // reference. With ".2e", 0.000123 becomes "1.23e-04".
    PyObject* text = PyObject_Format(number.ptr(), py::str(spec).ptr());
    if (!text) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

}  // namespace tarvik::optimization
