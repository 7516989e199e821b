"""The host's standard setting, fixed once so that a site's name does not depend on the cell given.

spglib standardises each cell on its own, and for space groups whose
normaliser holds extra translations it may pick either of several equally
valid origins: diamond Si comes out on 8a from its 2×2×2 supercell but on 8b
from its primitive cell, and every muon site's letter moves with it. The
frame kept here is spglib's standard conventional cell shifted by the
normaliser translation that gives the host's atoms the earliest letters, as
tables of structures write them (Si on 8a, so T on 8b).
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import lru_cache

import numpy as np

from .geometry import periodic_distance

# Finest fraction a normaliser translation takes in any space group (½, ⅓, ¼, ⅛ of a conventional axis).
STEPS = 24
TOLERANCE = 1e-6


@dataclass(frozen=True)
class StandardFrame:
    """x_standard = transformation · x_given + shift (mod 1) in the conventional cell of ``lattice``."""

    lattice: np.ndarray
    transformation: np.ndarray
    shift: np.ndarray
    rotations: np.ndarray
    translations: np.ndarray
    host_positions: np.ndarray
    host_types: np.ndarray
    symprec: float

    def to_standard(self, frac) -> np.ndarray:
        return np.mod(np.asarray(frac, dtype=float) @ self.transformation.T + self.shift, 1.0)

    def orbit(self, frac) -> np.ndarray:
        """Every image of one standard-frame point in the conventional cell.

        Images closer than the symmetry tolerance are one: a relaxed point a
        hair off a mirror is on it for spglib, which refuses atoms that close.
        """
        images = np.mod(np.einsum("nij,j->ni", self.rotations, frac) + self.translations, 1.0)
        unique = [images[0]]
        for image in images[1:]:
            if np.min(periodic_distance(np.array(unique), image, self.lattice)) > self.symprec:
                unique.append(image)
        return np.array(unique)

    def dataset_with(self, frac_coords, types):
        """spglib's dataset of the host plus extra atoms, or None if spglib would leave this frame."""
        return _dataset_in_frame(self.lattice, np.vstack([self.host_positions, frac_coords]),
                                 np.concatenate([self.host_types, types]), self.centring, self.symprec)

    @property
    def centring(self) -> np.ndarray:
        """The conventional cell's lattice translations (0 and the centring vectors)."""
        return self.translations[_identity_ops(self.rotations)]


def standard_frame(structure, symprec: float) -> StandardFrame | None:
    """The frame for the host ``structure``; None where spglib finds no space group."""
    return _standard_frame(structure.lattice.matrix.tobytes(), structure.frac_coords.tobytes(),
                           tuple(structure.atomic_numbers), symprec)


@lru_cache(maxsize=8)
def _standard_frame(lattice_bytes, frac_bytes, numbers, symprec):
    import spglib

    lattice = np.frombuffer(lattice_bytes).reshape(3, 3)
    frac = np.frombuffer(frac_bytes).reshape(-1, 3)
    dataset = spglib.get_symmetry_dataset((lattice, frac, list(numbers)), symprec=symprec)
    if dataset is None:
        return None
    ops = spglib.get_symmetry_from_database(dataset.hall_number)
    rotations, translations = np.asarray(ops["rotations"]), np.asarray(ops["translations"], dtype=float)
    centring = translations[_identity_ops(rotations)]
    positions, types = np.asarray(dataset.std_positions), np.asarray(dataset.std_types)
    best, best_key = np.zeros(3), None
    for shift in _normaliser_translations(rotations, centring):
        host = _dataset_in_frame(dataset.std_lattice, positions + shift, types, centring, symprec)
        if host is None:
            continue
        letters = list(host.wyckoffs)
        key = (sorted(letters), letters)
        if best_key is None or key < best_key:
            best, best_key = shift, key
    return StandardFrame(np.asarray(dataset.std_lattice), np.asarray(dataset.transformation_matrix, dtype=float),
                         np.asarray(dataset.origin_shift) + best, rotations, translations,
                         np.mod(positions + best, 1.0), types, symprec)


def _normaliser_translations(rotations, centring) -> list[np.ndarray]:
    """Shifts c that map the group onto itself, nearest first; none along an axis the group leaves free."""
    steps = np.arange(STEPS) / STEPS
    grid = np.stack(np.meshgrid(steps, steps, steps, indexing="ij"), -1).reshape(-1, 3)
    free = [_keeps_group(np.eye(3)[axis:axis + 1] / STEPS, rotations, centring)[0] for axis in range(3)]
    grid = grid[np.all(grid[:, free] == 0, axis=1)]
    kept = grid[_keeps_group(grid, rotations, centring)]
    distance = np.linalg.norm(np.minimum(kept, 1 - kept), axis=1)
    return list(kept[np.argsort(distance, kind="stable")])


def _keeps_group(shifts, rotations, centring) -> np.ndarray:
    """For each shift c: is (I - R)·c a centring translation for every rotation R of the group?"""
    keeps = np.ones(len(shifts), dtype=bool)
    for rotation in np.unique(rotations, axis=0):
        moved = shifts @ (np.eye(3) - rotation).T
        keeps &= np.any(_on_lattice(moved[:, None, :] - centring[None, :, :]), axis=1)
    return keeps


def _dataset_in_frame(lattice, positions, types, centring, symprec):
    import spglib

    try:
        dataset = spglib.get_symmetry_dataset((lattice, np.mod(positions, 1.0), list(types)), symprec=symprec)
    except spglib.SpglibError:
        return None
    if dataset is None or not np.allclose(dataset.transformation_matrix, np.eye(3), atol=TOLERANCE):
        return None
    if not np.any(_on_lattice(np.asarray(dataset.origin_shift)[None, :] - centring)):
        return None
    return dataset


def _identity_ops(rotations) -> np.ndarray:
    return np.all(rotations == np.eye(3, dtype=int), axis=(1, 2))


def _on_lattice(vectors) -> np.ndarray:
    return np.all(np.abs(vectors - np.round(vectors)) < 1e-4, axis=-1)

