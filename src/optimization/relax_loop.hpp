// MuonUltraRelax.relax: the trust-region Newton loop against the caller's
// energy model and projectors.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::optimization {

namespace py = pybind11;

// Relaxes `initial_frac` with the settings held by the relaxer `self` and
// returns the fractional position reached.  The trust radius is written back
// to `self.delta` whenever it changes, so an exception from a callable
// leaves the radius reached so far.
py::object relax(py::handle self, py::handle initial_frac);

}  // namespace tarvik::optimization
