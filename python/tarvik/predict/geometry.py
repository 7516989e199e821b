"""Distances in a periodic cell, in ångström."""

from __future__ import annotations

import itertools

import numpy as np

_NEIGHBOUR_SHIFTS = np.array(list(itertools.product((-1, 0, 1), repeat=3)), dtype=float)


def periodic_distance(frac_a, frac_b, lattice: np.ndarray) -> np.ndarray:
    """Shortest Cartesian distance between a and any lattice image of b (broadcast over leading axes).

    The fractional difference is first wrapped into [-½, ½); the nearest image
    then lies among the 27 cells around it, also in a skewed cell.
    """
    delta = np.asarray(frac_a, dtype=float) - np.asarray(frac_b, dtype=float)
    delta = delta - np.round(delta)
    images = (delta[..., np.newaxis, :] + _NEIGHBOUR_SHIFTS) @ lattice
    return np.min(np.linalg.norm(images, axis=-1), axis=-1)
