/*
 * Converts numpy input into series terms and evaluation results back into numpy arrays. Shapes and
 * finiteness are checked here because the core indexes raw buffers without checks of its own. The
 * sums run with the GIL released, on arrays allocated beforehand.
 */
#include "series_arrays.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tarvik::uep {

namespace {

// Contiguous row-major storage is what lets evaluate_arrays hand data() to the core as a flat run
// of x, y, z triples; other dtypes are converted by numpy.
template <typename T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Writes shapes as Python does: "(3,)" with the trailing comma for one dimension, "(4, 3)" for two
// and "()" for a scalar.
std::string shape_text(const py::array& a) {
    std::string out = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        out += (d ? ", " : "") + std::to_string(a.shape(d));
    }
    return out + (a.ndim() == 1 ? ",)" : ")");
}

template <typename T>
Array<T> rows_of_three(py::handle value, const char* what) {
    auto a = Array<T>::ensure(value);
    if (!a) {
        throw py::error_already_set();
    }
    if (a.ndim() != 2 || a.shape(1) != 3) {
        throw py::value_error(std::string(what) + " must have shape (n, 3), got " + shape_text(a));
    }
    return a;
}

}  // namespace

FourierSeries series_from_arrays(py::handle index, py::handle coefficient, py::handle reciprocal) {
    auto hkl = rows_of_three<long long>(index, "index");
    auto b = rows_of_three<double>(reciprocal, "reciprocal");
    // rows_of_three has only fixed the column count, so the number of rows still needs its own
    // check.
    if (b.shape(0) != 3) {
        throw py::value_error("reciprocal must have shape (3, 3), got " + shape_text(b));
    }
    std::array<Vec3, 3> rows;
    for (py::ssize_t r = 0; r < 3; ++r) {
        for (py::ssize_t a = 0; a < 3; ++a) {
            rows[r][a] = b.at(r, a);
            if (!std::isfinite(rows[r][a])) {
                throw py::value_error("reciprocal vectors must be finite");
            }
        }
    }
    auto c = Array<std::complex<double>>::ensure(coefficient);
    if (!c) {
        throw py::error_already_set();
    }
    const py::ssize_t n = hkl.shape(0);
    // The two arrays are paired by position, so their lengths must agree. No terms at all is
    // accepted and gives a field that is 0 everywhere.
    if (c.ndim() != 1 || c.shape(0) != n) {
        throw py::value_error("index " + shape_text(hkl) + " and coefficient " + shape_text(c) +
                              " must describe the same terms");
    }
    std::vector<Term> terms(static_cast<std::size_t>(n));
    // These accessors skip bounds checks; the dimension and length checks above are what make each
    // access in the loop valid.
    auto h = hkl.unchecked<2>();
    auto cv = c.unchecked<1>();
    for (py::ssize_t t = 0; t < n; ++t) {
        Term& term = terms[static_cast<std::size_t>(t)];
        for (py::ssize_t a = 0; a < 3; ++a) {
            // Indices beyond a million would mean a grid no machine holds.
            if (std::llabs(h(t, a)) > 1000000) {
                throw py::value_error("index " + std::to_string(h(t, a)) + " of term " +
                                      std::to_string(t) + " is out of range");
            }
            term.index[a] = static_cast<int>(h(t, a));
        }
        term.coefficient = cv(t);
        if (!std::isfinite(cv(t).real()) || !std::isfinite(cv(t).imag())) {
            throw py::value_error("coefficient of term " + std::to_string(t) + " is not finite");
        }
    }
    return FourierSeries(terms, rows);
}

py::tuple evaluate_arrays(const FourierSeries& series, py::handle frac, int order) {
    auto points = Array<double>::ensure(frac);
    if (!points) {
        throw py::error_already_set();
    }
    // A lone position is evaluated as a batch of one and unwrapped again at the end.
    const bool single = points.ndim() == 1;
    if (!(single && points.shape(0) == 3) && !(points.ndim() == 2 && points.shape(1) == 3)) {
        throw py::value_error("positions must have shape (3,) or (n, 3), got " + shape_text(points));
    }
    const py::ssize_t n = single ? 1 : points.shape(0);
    for (py::ssize_t i = 0; i < 3 * n; ++i) {
        // An infinite or NaN coordinate would make the wrapped phase NaN and spread to the results
        // of that point.
        if (!std::isfinite(points.data()[i])) {
            throw py::value_error("positions must be finite");
        }
    }
    py::array_t<double> value(n);
    // Both derivative arrays are allocated whatever the order. Parts that were not asked for stay
    // unwritten, which is why None is returned in their place.
    py::array_t<double> gradient(std::vector<py::ssize_t>{n, 3});
    py::array_t<double> hessian(std::vector<py::ssize_t>{n, 3, 3});
    {
        // Other Python threads can run during the sums, which work on raw buffers kept alive by
        // the local arrays. The block ends before py::none() because creating Python objects needs
        // the GIL again.
        py::gil_scoped_release unlocked;
        series.evaluate(points.data(), static_cast<std::size_t>(n), order, value.mutable_data(),
                        gradient.mutable_data(), hessian.mutable_data());
    }
    py::object none = py::none();
    if (single) {
        // Indexing with 0 gives views of shape (3,) and (3, 3), which keep the one-row arrays
        // behind them alive.
        return py::make_tuple(py::float_(value.at(0)),
                              order >= 1 ? py::object(gradient[py::int_(0)]) : none,
                              order >= 2 ? py::object(hessian[py::int_(0)]) : none);
    }
    return py::make_tuple(value, order >= 1 ? py::object(gradient) : none,
                          order >= 2 ? py::object(hessian) : none);
}

}  // namespace tarvik::uep
