"""A path a muon could hop along: from the lowest site through the next ones and on to another copy of the lowest."""

from __future__ import annotations

import itertools

import numpy as np

# The lowest sites the path visits; more make the plot hard to read.
PATH_SITES = 3
_SHIFTS = np.array(list(itertools.product((-1, 0, 1), repeat=3)), dtype=float)


def nearest_copy(frac_from: np.ndarray, equivalents, lattice: np.ndarray, exclude=None) -> np.ndarray:
    """The copy of a site (any equivalent position, any cell) closest to frac_from, in fractional coordinates.

    ``exclude`` is a fractional position the copy must not be (the start of a round trip).
    """
    base = np.mod(np.asarray(equivalents, dtype=float), 1.0) + np.floor(frac_from)
    candidates = (base[:, None, :] + _SHIFTS[None, :, :]).reshape(-1, 3)
    distance = np.linalg.norm((candidates - frac_from) @ lattice, axis=1)
    if exclude is not None:
        distance[np.linalg.norm((candidates - exclude) @ lattice, axis=1) < 1e-6] = np.inf
    return candidates[np.argmin(distance)]


def hop_path(sites: list[dict], lattice: np.ndarray) -> tuple[list[np.ndarray], list[str]]:
    """Stops (fractional) and their labels: Mu1 → Mu2 → … → Mu1 again, one cell or copy further on."""
    lowest = sorted(sites, key=lambda site: site["rank"])[:PATH_SITES]
    start = np.asarray(lowest[0]["frac"], dtype=float)
    stops, labels = [start], [lowest[0]["label"]]
    for site in lowest[1:]:
        stops.append(nearest_copy(stops[-1], site["equivalent_frac"], lattice))
        labels.append(site["label"])
    stops.append(nearest_copy(stops[-1], lowest[0]["equivalent_frac"], lattice, exclude=start))
    labels.append(lowest[0]["label"])
    return stops, labels


def sample(stops: list[np.ndarray], lattice: np.ndarray, points_per_angstrom: float = 40.0):
    """Fractional points along the straight legs between stops, and their distance (Å) along the path."""
    fracs, along, stop_at = [stops[0]], [0.0], [0.0]
    for a, b in zip(stops[:-1], stops[1:]):
        length = float(np.linalg.norm((b - a) @ lattice))
        n = max(2, int(np.ceil(length * points_per_angstrom)))
        t = np.linspace(0.0, 1.0, n + 1)[1:]
        fracs.extend(a + np.outer(t, b - a))
        along.extend(stop_at[-1] + t * length)
        stop_at.append(stop_at[-1] + length)
    return np.array(fracs), np.array(along), np.array(stop_at)
