// The engine's steps written out with numpy calls on Python objects, for the
// arguments the numeric core does not take (other dtypes and shapes, array
// subclasses, non-finite values, a replaced dataset) and for the Cartesian
// matrices, whose last bits belong to BLAS.  Results, warnings and errors are
// numpy's own.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvik::symmetry::numpy_route {

namespace py = pybind11;

// The wrapped images of `frac`, dropping those within 1e-4 of an earlier one.
py::list all_equivalents(py::handle np, py::handle dataset, py::handle frac);

// Whether norm(d - round(d)) < tol for d = a - b.
bool closer_than(py::handle np, py::handle a, py::handle b, py::handle tol);

// The intuitive score of a position, as a sort key.
py::object intuitive_score(py::handle np, py::handle p);

// (round(p[0], 4), round(p[1], 4), round(p[2], 4)).
py::object canonical_key(py::handle np, py::handle p);

bool are_equivalent(py::handle np, py::handle dataset, py::handle f1, py::handle f2,
                    py::handle tol);

// lat_mat.T @ R @ inv_lat.T, from the engine's attributes.
py::object cartesian_rotation(py::handle engine, py::handle rotation);

// The operations that fix `frac` within the engine's symprec, as Cartesian
// matrices.
py::list site_symmetry(py::handle np, py::handle engine, py::handle frac);

// The mean of R @ value (or, with `sandwich`, R @ value @ R.T) over the
// matrices `ops`, summed in place into zeros_like(value); `value` itself when
// there are none.
py::object projection(py::handle np, py::handle ops, py::handle value, bool sandwich);

py::object project_to_manifold(py::handle np, py::handle dataset, py::handle frac);

}  // namespace tarvik::symmetry::numpy_route
