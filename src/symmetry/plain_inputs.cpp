/*
 * Decides whether Python arguments can be copied into plain C++ doubles, and copies them if so.
 * Type, shape, dtype and byte order are checked before any element is read, and each value is then
 * held against a magnitude limit. An empty optional means "not plain" and leaves no Python
 * exception pending, so the caller can choose another route. Acceptance is all or nothing: one
 * unsuitable element rejects the whole argument.
 */
#include "plain_inputs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvik::symmetry {

namespace {

constexpr double magnitude_limit = 1099511627776.0;  // 2**40
// With entries up to 64 and coordinates up to 2**40, a row of R @ x + t stays below 3 * 2**46 +
// 2**40, well under 2**53, so whole-number inputs give exact sums in doubles.
constexpr std::int64_t rotation_entry_limit = 64;

bool in_range(double x) { return std::fabs(x) <= magnitude_limit; }  // false for nan

// Compares the type pointer itself, because a subclass may redefine the operators whose results
// are to be reproduced.
bool is_exact_ndarray(py::handle obj) {
    return Py_TYPE(obj.ptr()) == py::detail::npy_api::get().PyArray_Type_;
}

bool native_order(const py::dtype& dt) {
    const char order = dt.byteorder();
    constexpr char native = std::endian::native == std::endian::little ? '<' : '>';
    return order == '=' || order == '|' || order == native;
}

bool is_native_float64(const py::dtype& dt) {
    return dt.num() == py::dtype::num_of<double>() && native_order(dt);
}

// Steps by strides, so slices and transposed arrays work: in a float64 a[::2] the stride is 16 and
// index 2 is at byte 32. memcpy also copes with unaligned data. T must match the item size, and
// the index is not bounds-checked.
template <class T>
T read(const py::array& a, std::initializer_list<py::ssize_t> index) {
    const char* p = static_cast<const char*>(a.data());
    py::ssize_t axis = 0;
    for (py::ssize_t i : index) {
        p += i * a.strides(axis++);
    }
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Sets `is_float` but never clears it, so one float among ints, as in (0, 0.5, 1), marks the whole
// sequence as float64, as numpy's promotion does. bool passes as an int, and ints outside the long
// long range are refused.
std::optional<double> sequence_item(PyObject* item, bool& is_float) {
    if (PyFloat_Check(item)) {
        is_float = true;
        return PyFloat_AS_DOUBLE(item);
    }
    if (PyLong_Check(item)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        // -1 is also a legitimate value, hence the extra check for a pending exception; clearing
        // it keeps it from surfacing in a later Python call.
        if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return std::nullopt;
        }
        return static_cast<double>(v);
    }
    return std::nullopt;
}

std::optional<PlainPosition> plain_array(py::handle obj) {
    const auto a = py::reinterpret_borrow<py::array>(obj);
    if (a.ndim() != 1 || a.shape(0) != 3 || !is_native_float64(a.dtype())) {
        return std::nullopt;
    }
    PlainPosition out{{}, true};
    for (py::ssize_t i = 0; i < 3; ++i) {
        out.value[i] = read<double>(a, {i});
        if (!in_range(out.value[i])) {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<PlainPosition> plain_sequence(py::handle obj) {
    PyObject* seq = obj.ptr();
    const bool is_list = PyList_CheckExact(seq);
    if (!(is_list || PyTuple_CheckExact(seq)) || Py_SIZE(seq) != 3) {
        return std::nullopt;
    }
    PlainPosition out{{}, false};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        // Both macros return borrowed references straight from the object's storage, which is
        // valid only after the exact-type and length checks above.
        PyObject* item = is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i);
        const std::optional<double> v = sequence_item(item, out.is_float64);
        if (!v || !in_range(*v)) {
            return std::nullopt;
        }
        out.value[i] = *v;
    }
    return out;
}

}  // namespace

std::optional<PlainPosition> plain_position(py::handle obj, bool sequences) {
    if (is_exact_ndarray(obj)) {
        return plain_array(obj);
    }
    return sequences ? plain_sequence(obj) : std::nullopt;
}

std::optional<Operations> plain_operations(py::handle rotations, py::handle translations) {
    if (!is_exact_ndarray(rotations) || !is_exact_ndarray(translations)) {
        return std::nullopt;
    }
    const auto rot = py::reinterpret_borrow<py::array>(rotations);
    const auto trans = py::reinterpret_borrow<py::array>(translations);
    const py::dtype rot_type = rot.dtype();
    const bool rot_ok = rot.ndim() == 3 && rot.shape(1) == 3 && rot.shape(2) == 3 &&
                        rot_type.kind() == 'i' && native_order(rot_type) &&
                        (rot_type.itemsize() == 4 || rot_type.itemsize() == 8);
    const bool trans_ok =
        trans.ndim() == 2 && trans.shape(1) == 3 && is_native_float64(trans.dtype());
    if (!rot_ok || !trans_ok) {
        return std::nullopt;
    }
    // Walked side by side, the shorter array ends the walk.
    const py::ssize_t n = std::min(rot.shape(0), trans.shape(0));
    if (n == 0) {
        return std::nullopt;
    }
    const bool wide = rot_type.itemsize() == 8;
    Operations ops(static_cast<std::size_t>(n));
    // Only the first n operations are examined, so unsuitable values in the unpaired tail of the
    // longer array do not matter.
    for (py::ssize_t k = 0; k < n; ++k) {
        Operation& op = ops[static_cast<std::size_t>(k)];
        for (py::ssize_t i = 0; i < 3; ++i) {
            for (py::ssize_t j = 0; j < 3; ++j) {
                const std::int64_t r = wide ? read<std::int64_t>(rot, {k, i, j})
                                            : read<std::int32_t>(rot, {k, i, j});
                if (r > rotation_entry_limit || r < -rotation_entry_limit) {
                    return std::nullopt;
                }
                op.rotation[i][j] = static_cast<double>(r);
            }
            op.translation[i] = read<double>(trans, {k, i});
            if (!in_range(op.translation[i])) {
                return std::nullopt;
            }
        }
    }
    return ops;
}

py::array_t<double> to_array(const Vec3& v) {
    py::array_t<double> a(3);
    std::memcpy(a.mutable_data(), v.data(), sizeof(double) * 3);
    return a;
}

}  // namespace tarvik::symmetry
