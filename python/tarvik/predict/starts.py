"""Start points of the relaxations: one per symmetry-distinct point of a scan at a set spacing in ångström.

A spacing in Å, not a count per axis, gives the same crystal the same density
of start points in any cell it is written in (primitive, conventional or a
supercell), so it gives the same sites.
"""

from __future__ import annotations

import math

import numpy as np

from .geometry import periodic_distance


def scan_counts(lattice: np.ndarray, spacing: float | None, per_axis: int | None) -> tuple[int, int, int]:
    """Points along a, b and c: ``per_axis`` on every axis if given, else enough for ``spacing`` Å."""
    if per_axis is not None:
        return (per_axis,) * 3
    counts = tuple(max(1, math.ceil(length / spacing - 1e-9)) for length in np.linalg.norm(lattice, axis=1))
    if math.prod(counts) > 2_000_000:
        raise ValueError(f"--grid-spacing {spacing} Å asks for a {'×'.join(map(str, counts))} scan of this cell; "
                         "give a larger spacing")
    return counts


def symmetry_distinct_points(counts, rotations: np.ndarray, translations: np.ndarray) -> np.ndarray:
    """One fractional point per orbit of the scan under the space group, the first in scan order.

    An operation that carries a scan point onto another joins their orbits; an
    image that falls between scan points joins nothing, so a scan that does not
    fit a symmetry keeps the points it cannot pair.
    """
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components

    counts = np.array(counts)
    points = np.indices(counts).reshape(3, -1).T / counts
    sources, targets = [], []
    for rotation, translation in zip(rotations, translations):
        image = (points @ rotation.T + translation) * counts
        # A thousandth of a step: the symmetrised structure may sit a few 1e-6 off the cell origin.
        on_scan = np.all(np.abs(image - np.round(image)) < 1e-3, axis=1)
        target = np.mod(np.round(image[on_scan]).astype(int), counts)
        sources.append(np.flatnonzero(on_scan))
        targets.append(np.ravel_multi_index(target.T, counts))
    sources, targets = np.concatenate(sources), np.concatenate(targets)
    graph = coo_matrix((np.ones(len(sources)), (sources, targets)), shape=(len(points), len(points)))
    _, orbit = connected_components(graph, directed=False)
    # np.unique returns the index of each orbit's first occurrence, so the first point in scan order.
    _, first = np.unique(orbit, return_index=True)
    return points[np.sort(first)]


def start_points(engine, structure, settings) -> tuple[np.ndarray, int]:
    """(starts at least min_distance Å from every atom, how many scan points were too close)."""
    lattice = structure.lattice.matrix
    counts = scan_counts(lattice, settings.grid_spacing, settings.grid_res)
    dataset = engine.dataset
    points = symmetry_distinct_points(counts, np.array(dataset.rotations), np.array(dataset.translations))
    nearest = np.min(periodic_distance(points[:, np.newaxis, :], structure.frac_coords[np.newaxis], lattice), axis=1)
    keep = nearest >= settings.min_distance
    return points[keep], int(np.sum(~keep))
