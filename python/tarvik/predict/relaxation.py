"""Relaxation of every start point to a stationary point, and the check that it is one.

The relaxer's thresholds are numbers in the units of the model it is given.
It is handed the energy divided by the energy scale of the crystal (the spread
of the energy over the start points), so whether the grid file was written in
Ry, Ha or eV changes nothing but that scale. The checks on the result are in
ångström: how far the Newton step says the exact stationary point still is.
"""

from __future__ import annotations

import contextlib
import io
from dataclasses import dataclass

import numpy as np

from .geometry import periodic_distance

FORCE_TOL_PER_SCALE = 1e-4  # relaxer's gradient threshold, energy scales per Å
STATIONARY_TOL_ANGSTROM = 0.005  # a site lies this close to an exact stationary point
SNAP_TOL_ANGSTROM = 0.02  # a symmetric point this close is taken as the site itself
FLAT_CURVATURE_FRACTION = 1e-3  # curvatures below this fraction of the largest count as flat


@dataclass
class Relaxed:
    frac: np.ndarray
    energy: float
    gradient: np.ndarray  # Cartesian, eV/Å, without any symmetry projection
    hessian: np.ndarray  # the site-symmetric Hessian, eV/Å²


@dataclass
class Tally:
    starts: int = 0
    unconverged: int = 0
    near_atom: int = 0


def energy_scale(model, starts: np.ndarray) -> float:
    """Spread (standard deviation, eV) of the energy over the start points; 1 eV for a flat energy."""
    energies = np.array([model(f)[0] for f in starts])
    spread = float(np.std(energies))
    return spread if spread > 0 else 1.0


def newton_distance(gradient: np.ndarray, hessian: np.ndarray) -> float:
    """Distance (Å) to the stationary point that a Newton step from here predicts.

    Curvatures are taken by magnitude, so saddles count as well as minima; a
    direction flatter than a thousandth of the stiffest one gets that floor,
    so a flat valley does not pass as converged by dividing by nearly zero.
    """
    curvatures, modes = np.linalg.eigh(0.5 * (hessian + hessian.T))
    magnitude = np.abs(curvatures)
    floor = FLAT_CURVATURE_FRACTION * max(float(np.max(magnitude)), 1e-300)
    return float(np.linalg.norm((modes.T @ gradient) / np.maximum(magnitude, floor)))


class Relaxation:
    """Relaxes start points on ``model`` inside the symmetry of ``engine``'s crystal."""

    def __init__(self, model, engine, lattice: np.ndarray, scale: float, max_iter: int):
        self.model, self.engine, self.lattice = model, engine, lattice
        self.scale, self.max_iter = scale, max_iter

    def _scaled(self, frac):
        energy, gradient, hessian = self.model(frac)
        return energy / self.scale, gradient / self.scale, hessian / self.scale

    def _relax(self, start: np.ndarray, symmetric: bool) -> tuple[np.ndarray, bool]:
        from tarvik.optimization import MuonUltraRelax

        projectors = (self.engine.project_gradient, self.engine.project_hessian) if symmetric else (None, None)
        relaxer = MuonUltraRelax(self._scaled, self.lattice, *projectors,
                                 force_tol=FORCE_TOL_PER_SCALE, max_iter=self.max_iter)
        with contextlib.redirect_stdout(io.StringIO()) as log:
            final = relaxer.relax(np.array(start, dtype=float))
        return np.mod(final, 1.0), "Converged" in log.getvalue()

    def evaluate(self, frac: np.ndarray) -> Relaxed:
        energy, gradient, hessian = self.model(frac)
        return Relaxed(frac, energy, gradient, self.engine.project_hessian(frac, hessian))

    def is_stationary(self, point: Relaxed) -> bool:
        return newton_distance(point.gradient, point.hessian) < STATIONARY_TOL_ANGSTROM

    def stationary_point(self, start: np.ndarray) -> Relaxed | None:
        """The stationary point reached from ``start``, checked without symmetry, or None.

        The symmetric relaxation settles where the site-symmetric gradient
        vanishes; if the full gradient there does not (the point was only near
        a symmetry element), the relaxation goes on without the constraint.
        The result is moved onto its symmetry element only when that is a
        short move to a point that is stationary too.
        """
        frac, converged = self._relax(start, symmetric=True)
        if not converged:
            return None
        point = self.evaluate(frac)
        if not self.is_stationary(point):
            frac, converged = self._relax(frac, symmetric=False)
            point = self.evaluate(frac)
            if not (converged and self.is_stationary(point)):
                return None
        snapped = np.mod(self.engine.project_to_manifold(point.frac), 1.0)
        if periodic_distance(snapped, point.frac, self.lattice) < SNAP_TOL_ANGSTROM:
            candidate = self.evaluate(snapped)
            if self.is_stationary(candidate):
                return candidate
        return point
