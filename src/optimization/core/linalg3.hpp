// Three-dimensional linear algebra of the relaxer, in the arithmetic order of
// the BLAS and LAPACK kernels numpy calls on FMA hardware, so that results
// agree with numpy to the last bit where its order is known and to rounding
// where it is not (the symmetric eigenvalues).
#pragma once

#include <tarvik_num/numeric.hpp>

#include <cstddef>
#include <optional>

namespace tarvik::optimization {

using num::Mat3;
using num::Vec3;
using num::wrap_unit;

// Sum of x[i] * y[i]: the first product rounded, every further one fused
// into the running sum, as OpenBLAS's dot kernel does for short vectors.
double dot(const double* x, const double* y, std::size_t n);
double dot(const Vec3& x, const Vec3& y);

// Euclidean norm, sqrt(x . x), as numpy.linalg.norm computes it.
double norm(const double* x, std::size_t n);
double norm(const Vec3& x);

// Row vector times matrix (numpy's v @ m).
Vec3 row_times_matrix(const Vec3& v, const Mat3& m);

bool all_finite(const Mat3& m);

// Eigenvalues, ascending, of the symmetric matrix spanned by the lower
// triangle of `m` (the upper triangle is not read).  Cyclic Jacobi rotations
// to convergence: accurate to a few units in the last place of the largest
// eigenvalue.
Vec3 symmetric_eigenvalues_lower(const Mat3& m);

// Solution of a x = b by LU factorisation with partial pivoting; no value
// when a pivot is exactly zero (the matrix is singular to LAPACK).
std::optional<Vec3> solve(const Mat3& a, const Vec3& b);

}  // namespace tarvik::optimization
