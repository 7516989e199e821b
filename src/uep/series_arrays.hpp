// numpy arrays in and out of the Fourier-series core, with errors that name
// the argument and the shape it had.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/fourier_series.hpp"

namespace tarvik::uep {

namespace py = pybind11;

// Terms from (n, 3) integer indices and n complex coefficients, on the
// reciprocal lattice whose rows are b1, b2, b3 (2π included).
FourierSeries series_from_arrays(py::handle index, py::handle coefficient, py::handle reciprocal);

// (values (n,), gradients (n, 3), Hessians (n, 3, 3)) at the (n, 3)
// fractional positions; a single position (3,) gives (float, (3,), (3, 3)).
py::tuple evaluate_arrays(const FourierSeries& series, py::handle frac, int order);

}  // namespace tarvik::uep
