"""Energy of a positive muon on a periodic potential grid.

The grid is interpolated with periodic cubic B-splines: the interpolant passes
through every grid value, is twice continuously differentiable (so the
relaxer's Newton steps see a smooth Hessian), and each evaluation touches only
the 4×4×4 neighbouring coefficients, so the spline does not ring across the
cell the way a Fourier interpolation of the steep pseudopotential cores does.
"""

from __future__ import annotations

import numpy as np


def _bspline_coefficients(values: np.ndarray) -> np.ndarray:
    # Interpolation condition: sum_n c[n] B3(i - n) = v[i]; B3 sampled at the
    # integers is (1/6, 4/6, 1/6), whose transform divides out in Fourier space.
    transformed = np.fft.fftn(values)
    for axis, n in enumerate(values.shape):
        kernel = (4.0 + 2.0 * np.cos(2.0 * np.pi * np.arange(n) / n)) / 6.0
        shape = [1, 1, 1]
        shape[axis] = n
        transformed /= kernel.reshape(shape)
    return np.fft.ifftn(transformed).real


def _weights(t: float) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    s = 1.0 - t
    w = np.array([s**3, 3 * t**3 - 6 * t**2 + 4, -3 * t**3 + 3 * t**2 + 3 * t + 1, t**3]) / 6.0
    dw = np.array([-0.5 * s**2, 1.5 * t**2 - 2 * t, -1.5 * t**2 + t + 0.5, 0.5 * t**2])
    ddw = np.array([s, 3 * t - 2, 1 - 3 * t, t])
    return w, dw, ddw


def _refuse_non_finite(values: np.ndarray) -> None:
    # One NaN spreads through the spline to every coefficient, and the run would
    # end far from the cause, in an eigenvalue solver.
    bad = np.argwhere(~np.isfinite(values))
    if len(bad):
        shown = ", ".join(f"{values[tuple(i)]} at {tuple(int(k) for k in i)}" for i in bad[:3])
        more = f" and {len(bad) - 3} more" if len(bad) > 3 else ""
        raise ValueError(f"the potential grid holds {len(bad)} values that are not finite, "
                         f"by grid index (i, j, k): {shown}{more}")


class GridEnergy:
    """E(f), its Cartesian gradient (not the force) and Hessian, in eV and Å.

    ``values`` are grid samples in eV at fractional positions (i/nx, j/ny,
    k/nz) along the rows of ``lattice``.  ``sign`` turns them into the muon's
    energy: -1 for a grid holding the electron's potential energy (as pp.x
    writes it; the positive muon feels the opposite sign), +1 for a grid that
    already holds the muon's.
    """

    def __init__(self, values: np.ndarray, lattice: np.ndarray, sign: float = -1.0):
        values = np.asarray(values, dtype=float)
        if values.ndim != 3:
            raise ValueError(f"the potential grid must be 3-D, got shape {values.shape}")
        _refuse_non_finite(values)
        self.shape = np.array(values.shape)
        self.coefficients = sign * _bspline_coefficients(values)
        self.inv_lat = np.linalg.inv(lattice)

    def _local(self, frac) -> tuple[list, np.ndarray]:
        """The spline weights (and their derivatives) along each axis at frac, and the 4×4×4 coefficients they weigh."""
        u = np.mod(np.asarray(frac, dtype=float), 1.0) * self.shape
        base = np.floor(u).astype(int)
        per_axis = [_weights(t) for t in u - base]
        index = [(base[a] + np.arange(-1, 3)) % self.shape[a] for a in range(3)]
        return per_axis, self.coefficients[np.ix_(*index)]

    def energies(self, fracs) -> np.ndarray:
        """E at each of (n, 3) fractional positions, in eV: the values of __call__ without the derivatives.

        Point by point, as __call__ sums: numpy's whole-array powers and
        contractions round differently in the last bit.
        """
        values = []
        for frac in np.asarray(fracs, dtype=float).reshape(-1, 3):
            per_axis, block = self._local(frac)
            values.append(np.einsum("i,j,k,ijk->", per_axis[0][0], per_axis[1][0], per_axis[2][0], block))
        return np.array(values, dtype=float)

    def __call__(self, frac: np.ndarray) -> tuple[float, np.ndarray, np.ndarray]:
        per_axis, block = self._local(frac)

        def contract(ax, ay, az):
            return np.einsum("i,j,k,ijk->", per_axis[0][ax], per_axis[1][ay], per_axis[2][az], block)

        energy = contract(0, 0, 0)
        grad_u = np.array([contract(1, 0, 0), contract(0, 1, 0), contract(0, 0, 1)])
        hess_u = np.empty((3, 3))
        for a in range(3):
            for b in range(a, 3):
                order = [0, 0, 0]
                order[a] += 1
                order[b] += 1
                hess_u[a, b] = hess_u[b, a] = contract(*order)
        # u = f * shape and f = x · inv_lat: chain rule from grid units to Å.
        to_cart = self.inv_lat * self.shape
        grad = to_cart @ grad_u
        hess = to_cart @ hess_u @ to_cart.T
        # Rounding in the products leaves the halves a bit apart; the relaxer
        # reads one triangle and the projections the whole matrix.
        return float(energy), grad, 0.5 * (hess + hess.T)
