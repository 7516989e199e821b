"""The muon's energy at many points for a picture: one call where the model takes a batch."""

from __future__ import annotations

import numpy as np


def energies_at(energy_model, fracs) -> np.ndarray:
    """E (eV) at each of (n, 3) fractional positions.

    A model with an ``energies`` method sums all points in one pass; any other
    callable returning (E, gradient, Hessian) is asked point by point.
    """
    fracs = np.asarray(fracs, dtype=float).reshape(-1, 3)
    batch = getattr(energy_model, "energies", None)
    if batch is not None:
        return np.asarray(batch(fracs), dtype=float)
    return np.array([energy_model(frac)[0] for frac in fracs], dtype=float)
