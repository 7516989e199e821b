"""The static Gaussian Kubo–Toyabe function of zero-field μSR."""

import numpy as np


def kubo_toyabe(times_us, delta_per_us: float) -> np.ndarray:
    """G(t) = 1/3 + 2/3 (1 - Δ²t²) exp(-Δ²t²/2), for a powder or a cubic site."""
    x = (np.asarray(times_us, dtype=float) * delta_per_us) ** 2
    return 1 / 3 + 2 / 3 * (1 - x) * np.exp(-x / 2)
