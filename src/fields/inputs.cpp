/*
 * Turns Python arguments into plain C++ vectors and matrices, raising TypeError or ValueError when
 * they do not fit. Every reader goes through doubles, which converts and rejects non-finite
 * values, then checks its own shape and copies the data out. The results therefore hold no
 * reference to Python memory and can be used with the GIL released.
 */
#include "inputs.hpp"

#include <cmath>
#include <string>

namespace tarvik::fields {

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

Doubles doubles(py::handle value, const char* name) {
    // ensure converts lists and other numeric types as well as arrays. On failure it clears the
    // Python error and returns an empty handle, so the TypeError below is the one the caller sees.
    Doubles a = Doubles::ensure(value);
    if (!a) {
        throw py::type_error(std::string(name) + " must be an array of numbers, got " +
                             std::string(py::str(py::repr(value))));
    }
    // The c_style flag makes the data contiguous, so one flat index visits every element whatever
    // the number of dimensions.
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a.data()[i])) {
            throw py::value_error(std::string(name) + " holds a non-finite value: " +
                                  std::string(py::str(py::repr(value))));
        }
    }
    return a;
}

[[noreturn]] void bad_shape(const Doubles& a, const char* name, const char* wanted) {
    throw py::value_error(std::string(name) + " must have shape " + wanted + ", got " +
                          std::string(py::str(py::make_tuple(a.attr("shape")))).substr(1));
}

}  // namespace

Mat3 lattice_from(py::handle value) {
    const Doubles a = doubles(value, "lattice");
    if (a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) != 3) {
        bad_shape(a, "lattice", "(3, 3)");
    }
    Mat3 m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = a.at(i, j);
        }
    }
    // The determinant is a divisor in the cell arithmetic that follows. Taking its absolute value
    // lets left-handed lattices through.
    if (std::fabs(dot(m[0], cross(m[1], m[2]))) < 1e-6) {
        throw py::value_error("lattice has no volume: " + std::string(py::str(py::repr(value))));
    }
    return m;
}

Vec3 vector_from(py::handle value, const char* name) {
    const Doubles a = doubles(value, name);
    if (a.ndim() != 1 || a.shape(0) != 3) {
        bad_shape(a, name, "(3,)");
    }
    return {a.at(0), a.at(1), a.at(2)};
}

std::vector<Vec3> rows_from(py::handle value, const char* name) {
    const Doubles a = doubles(value, name);
    // Zero rows are accepted when the shape is (0, 3), and give an empty vector; a plain empty
    // list has one dimension and is refused.
    if (a.ndim() != 2 || a.shape(1) != 3) {
        bad_shape(a, name, "(n, 3)");
    }
    std::vector<Vec3> rows(static_cast<std::size_t>(a.shape(0)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {a.at(i, 0), a.at(i, 1), a.at(i, 2)};
    }
    return rows;
}

std::vector<double> numbers_from(py::handle value, const char* name) {
    const Doubles a = doubles(value, name);
    if (a.ndim() != 1) {
        bad_shape(a, name, "(n,)");
    }
    return std::vector<double>(a.data(), a.data() + a.size());
}

std::vector<double> radii_from(py::handle value) {
    std::vector<double> radii = numbers_from(value, "radii");
    if (radii.empty()) {
        throw py::value_error("radii must hold at least one radius");
    }
    for (std::size_t i = 0; i < radii.size(); ++i) {
        // shell_of searches the radii by bisection, which needs them sorted. Equal neighbours are
        // refused as well, so 2, 2 fails while 2, 2.5 passes.
        if (radii[i] <= 0.0 || (i > 0 && radii[i] <= radii[i - 1])) {
            throw py::value_error("radii must be positive and strictly ascending, got " +
                                  std::string(py::str(py::repr(value))));
        }
    }
    return radii;
}

}  // namespace tarvik::fields
