"""One muon in a supercell of the crystal: the starting point of a DFT relaxation with the muon in it."""

from __future__ import annotations

import itertools
import math

import numpy as np
from pymatgen.core import Lattice, Structure

from .labelled import MUON_SPECIES, host_labels


def image_distance(lattice: Lattice) -> float:
    """Distance (Å) from a point to its nearest periodic image: the shortest lattice vector."""
    points = lattice.get_points_in_sphere([[0.0, 0.0, 0.0]], [0.0, 0.0, 0.0], min(lattice.abc))
    return min(distance for _, distance, _, _ in points if distance > 1e-8)


def supercell_size(lattice: Lattice, min_image_distance: float) -> tuple[int, int, int]:
    """The diagonal supercell with the fewest cells whose images are all min_image_distance Å apart.

    Along each axis n·h ≥ d, with h the spacing of the planes the other two
    axes span, is enough whatever the other two multiples are, and n·|a| ≥ d is
    needed; the search runs between the two. Of equally small supercells the
    one whose images lie furthest apart wins.
    """
    if not min_image_distance > 0:
        raise ValueError(f"the minimum muon–image distance must be positive, got {min_image_distance!r} Å")
    rows = lattice.matrix
    spacing = lattice.volume / np.linalg.norm(np.cross(np.roll(rows, -1, 0), np.roll(rows, -2, 0)), axis=1)
    lowest = [max(1, math.ceil(min_image_distance / length - 1e-9)) for length in lattice.abc]
    enough = [max(1, math.ceil(min_image_distance / h - 1e-9)) for h in spacing]
    best = None
    for size in itertools.product(*(range(lo, hi + 1) for lo, hi in zip(lowest, enough))):
        distance = image_distance(Lattice(lattice.matrix * np.array(size)[:, None]))
        if distance < min_image_distance - 1e-9:
            continue
        key = (math.prod(size), -distance)
        if best is None or key < best[0]:
            best = (key, size)
    return best[1]


def checked_size(size) -> tuple[int, int, int]:
    values = tuple(size)
    if len(values) != 3 or not all(isinstance(n, (int, np.integer)) and n >= 1 for n in values):
        raise ValueError(f"a supercell is three positive whole numbers (n1, n2, n3), got {size!r}")
    return tuple(int(n) for n in values)


def muon_in_supercell(structure: Structure, site: dict, size: tuple[int, int, int]) -> Structure:
    """The crystal repeated size times along its axes, with the site's muon (as H) last."""
    host = structure * size
    frac = np.mod(np.asarray(site["frac"], dtype=float), 1.0) / np.array(size)
    return Structure(
        host.lattice,
        [s.specie.symbol for s in host] + [MUON_SPECIES],
        np.vstack([host.frac_coords, frac]),
        labels=host_labels(host) + [site["label"]],
        to_unit_cell=True,
    )
