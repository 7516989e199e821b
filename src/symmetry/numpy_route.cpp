/*
 * Runs the symmetry steps through Python operators and numpy attributes, so type promotion and
 * exceptions are Python's and numpy's. Small wrappers turn C API results into owned objects or C++
 * exceptions; the functions built on them walk the (R, t) pairs, map a fractional position and
 * compare the image with another position. Comparisons discard the nearest whole-cell shift, so
 * positions in different cells can match. No state is kept between calls.
 */
#include "numpy_route.hpp"

namespace tarvik::symmetry::numpy_route {

namespace {

// Takes over the new reference in `result`; null means a Python exception is pending, which is
// rethrown in C++. A borrowed reference passed here would be released once too often.
py::object checked(PyObject* result) {
    if (!result) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

py::object add(py::handle a, py::handle b) { return checked(PyNumber_Add(a.ptr(), b.ptr())); }
py::object subtract(py::handle a, py::handle b) {
    return checked(PyNumber_Subtract(a.ptr(), b.ptr()));
}
py::object less(py::handle a, py::handle b) {
    return checked(PyObject_RichCompare(a.ptr(), b.ptr(), Py_LT));
}
py::object greater(py::handle a, py::handle b) {
    return checked(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GT));
}
bool truth(py::handle v) {
    const int t = PyObject_IsTrue(v.ptr());
    // An array of several elements has no single truth value: Python reports -1 with an exception
    // set, which must not be read as true.
    if (t < 0) {
        throw py::error_already_set();
    }
    return t == 1;
}

py::object matmul(py::handle a, py::handle b) {
    return checked(PyNumber_MatrixMultiply(a.ptr(), b.ptr()));
}

// (R, t) pairs of the dataset, walked side by side.
py::iterator operations(py::handle dataset) {
    py::object zip = py::module_::import("builtins").attr("zip");
    return py::iter(zip(dataset.attr("rotations"), dataset.attr("translations")));
}

py::object norm(py::handle np, py::handle v) { return np.attr("linalg").attr("norm")(v); }

// R @ frac + t
py::object moved(py::handle rotation, py::handle translation, py::handle frac) {
    return add(matmul(rotation, frac), translation);
}

// allclose tests each component by itself and adds its default rtol, 1e-5 times |round(diff)|, to
// atol; closer_than instead compares one norm of the whole vector.
bool on_site(py::handle np, py::handle diff, py::handle atol) {
    return truth(np.attr("allclose")(diff, np.attr("round")(diff), py::arg("atol") = atol));
}

}  // namespace

py::list all_equivalents(py::handle np, py::handle dataset, py::handle frac) {
    py::list equivs;
    const py::float_ tol(1e-4);
    for (py::handle pair : operations(dataset)) {
        py::object pos = np.attr("mod")(moved(pair[py::int_(0)], pair[py::int_(1)], frac), 1.0);
        bool is_new = true;
        for (py::handle e : equivs) {
            // Images on both sides of a cell face count as one: 0.99999 and 0.00001 differ by
            // 0.99998, which less its rounded value 1 leaves -0.00002, inside 1e-4. The earlier
            // image is kept.
            if (closer_than(np, pos, e, tol)) {
                is_new = false;
                break;
            }
        }
        if (is_new) {
            equivs.append(pos);
        }
    }
    return equivs;
}

bool closer_than(py::handle np, py::handle a, py::handle b, py::handle tol) {
    py::object diff = subtract(a, b);
    diff = subtract(diff, np.attr("round")(diff));
    return truth(less(norm(np, diff), tol));
}

py::object intuitive_score(py::handle np, py::handle p) {
    py::object var = np.attr("var")(p);
    py::object dist_center = norm(np, subtract(p, py::float_(0.5)));
    // Elementwise | yields a mask, and both comparisons are strict, so 0.05 itself is not outside.
    // (0.25, 0.25, 0.25) scores 0 + 0.433 + 0, while (0, 0, 0) scores 0 + 0.866 + 10.
    py::object outside = checked(PyNumber_Or(less(p, py::float_(0.05)).ptr(),
                                             greater(p, py::float_(0.95)).ptr()));
    py::float_ boundary_penalty(truth(np.attr("any")(outside)) ? 10.0 : 0.0);
    py::object scaled = checked(PyNumber_Multiply(var.ptr(), py::float_(1000.0).ptr()));
    return add(add(scaled, dist_center), boundary_penalty);
}

py::object canonical_key(py::handle np, py::handle p) {
    py::object round = np.attr("round");
    return py::make_tuple(round(p[py::int_(0)], 4), round(p[py::int_(1)], 4),
                          round(p[py::int_(2)], 4));
}

bool are_equivalent(py::handle np, py::handle dataset, py::handle f1, py::handle f2,
                    py::handle tol) {
    for (py::handle pair : operations(dataset)) {
        py::object mapped = np.attr("mod")(moved(pair[py::int_(0)], pair[py::int_(1)], f1), 1.0);
        if (closer_than(np, mapped, f2, tol)) {
            return true;
        }
    }
    return false;
}

py::object cartesian_rotation(py::handle engine, py::handle rotation) {
    return matmul(matmul(engine.attr("lat_mat").attr("T"), rotation),
                  engine.attr("inv_lat").attr("T"));
}

py::list site_symmetry(py::handle np, py::handle engine, py::handle frac) {
    py::list site_ops;
    for (py::handle pair : operations(engine.attr("dataset"))) {
        py::object rotation = pair[py::int_(0)];
        py::object diff = subtract(moved(rotation, pair[py::int_(1)], frac), frac);
        if (on_site(np, diff, engine.attr("symprec"))) {
            site_ops.append(cartesian_rotation(engine, rotation));
        }
    }
    return site_ops;
}

py::object projection(py::handle np, py::handle ops, py::handle value, bool sandwich) {
    const py::ssize_t n = py::len(ops);
    if (n == 0) {
        // The caller gets its own object back, not a copy, so changing the result in place would
        // change the input.
        return py::reinterpret_borrow<py::object>(value);
    }
    py::object sum = np.attr("zeros_like")(value);
    for (py::handle r : ops) {
        // For a vector, identity and diag(1, 1, -1) turn (1, 2, 3) into the sum (2, 4, 0) and the
        // mean (1, 2, 0), the part both leave unchanged.
        py::object term = matmul(r, value);
        if (sandwich) {
            term = matmul(term, r.attr("T"));
        }
        sum = checked(PyNumber_InPlaceAdd(sum.ptr(), term.ptr()));
    }
    return checked(PyNumber_TrueDivide(sum.ptr(), py::int_(n).ptr()));
}

py::object project_to_manifold(py::handle np, py::handle dataset, py::handle frac) {
    py::object manifold_pos = np.attr("zeros_like")(frac);
    long count = 0;
    const py::float_ atol(0.2);
    for (py::handle pair : operations(dataset)) {
        py::object new_pos = moved(pair[py::int_(0)], pair[py::int_(1)], frac);
        py::object diff = subtract(new_pos, frac);
        if (on_site(np, diff, atol)) {
            // Brings the image back into the cell of `frac` before averaging. With inversion, 0.48
            // maps to -0.48; diff is -0.96, 0.04 from -1 and so within 0.2; removing -1 gives
            // 0.52, and the mean with the identity's 0.48 is 0.5.
            py::object shifted = subtract(new_pos, np.attr("round")(diff));
            manifold_pos = checked(PyNumber_InPlaceAdd(manifold_pos.ptr(), shifted.ptr()));
            ++count;
        }
    }
    if (count > 0) {
        return checked(PyNumber_TrueDivide(manifold_pos.ptr(), py::int_(count).ptr()));
    }
    return py::reinterpret_borrow<py::object>(frac);
}

}  // namespace tarvik::symmetry::numpy_route
