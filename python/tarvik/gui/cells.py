"""The cells the results window can draw, and what lies inside each.

A DFT run is often done in the primitive cell, where a physicist expects the
conventional one (the cube of fcc copper, not its rhombohedron).  Both are
drawn in the DFT cell's own Cartesian frame, shifted so that the drawn
cell's origin sits at the scene origin.
"""

from __future__ import annotations

import itertools
from dataclasses import dataclass

import numpy as np
import spglib

# A point this close outside a cell face is drawn on it, and again on the
# opposite face, as the viewer widget does for atoms.
FACE_TOLERANCE = 0.01
# Inside a cell for counting its contents once: [0, 1) up to rounding.
ROUNDING = 1e-6


@dataclass(frozen=True)
class Cell:
    name: str
    lattice: np.ndarray  # rows are the cell vectors, Å
    origin: np.ndarray  # Cartesian position of the cell's origin in the DFT frame, Å


def dft_cell(lattice) -> Cell:
    return Cell("DFT cell", np.asarray(lattice, dtype=float), np.zeros(3))


def conventional_cell(lattice, frac_coords, species) -> Cell:
    """spglib's conventional cell, kept in the DFT cell's orientation, with an atom at its origin.

    spglib's standardised lattice may be rotated; its transformation matrix P
    and origin shift p (x_conv = P x + p) give the same cell in our frame.
    """
    lattice = np.asarray(lattice, dtype=float)
    _, numbers = np.unique(np.asarray(species), return_inverse=True)
    dataset = spglib.get_symmetry_dataset((lattice, np.asarray(frac_coords, dtype=float), numbers))
    if dataset is None:
        return dft_cell(lattice)
    to_dft = np.linalg.inv(dataset.transformation_matrix)
    conventional = to_dft.T @ lattice
    standard_origin = -(to_dft @ dataset.origin_shift) @ lattice
    return Cell("conventional cell", conventional, nearest_atom(standard_origin, lattice, frac_coords))


def nearest_atom(point, lattice, frac_coords) -> np.ndarray:
    """The atom nearest to `point`, periodic images included: cells are drawn with an atom at the
    origin (silicon's atoms on the cube's corners, not its empty tetrahedral sites)."""
    shifts = np.array(list(itertools.product((-1, 0, 1), repeat=3)), dtype=float)
    atoms = (np.asarray(frac_coords, dtype=float)[None, :, :] + shifts[:, None, :]).reshape(-1, 3) @ lattice
    return atoms[int(np.argmin(np.linalg.norm(atoms - point, axis=1)))]


def same_cell(a: Cell, b: Cell) -> bool:
    return np.allclose(a.lattice, b.lattice, atol=1e-8) and np.allclose(a.origin, b.origin, atol=1e-8)


def copies_in_cell(frac_coords, dft_lattice, cell: Cell, low: float, high: float):
    """Every lattice translate of the given DFT-fractional points inside `cell`.

    Returns Cartesian positions relative to the cell's origin and, for each,
    the index of the point it copies.  A point is inside when each of its
    fractional coordinates in `cell` lies in [low, high).
    """
    frac_coords = np.asarray(frac_coords, dtype=float).reshape(-1, 3)
    dft_lattice = np.asarray(dft_lattice, dtype=float)
    to_dft_frac = np.linalg.inv(dft_lattice)
    corners = np.array(list(itertools.product((0, 1), repeat=3)), dtype=float) @ cell.lattice + cell.origin
    reach = corners @ to_dft_frac
    ranges = [range(int(np.floor(reach[:, i].min())) - 1, int(np.ceil(reach[:, i].max())) + 1) for i in range(3)]
    shifts = np.array(list(itertools.product(*ranges)), dtype=float)

    candidates = (frac_coords[np.newaxis, :, :] + shifts[:, np.newaxis, :]).reshape(-1, 3)
    source = np.tile(np.arange(len(frac_coords)), len(shifts))
    cart = candidates @ dft_lattice - cell.origin
    in_cell = cart @ np.linalg.inv(cell.lattice)
    keep = np.all((in_cell >= low) & (in_cell < high), axis=1)
    order = np.lexsort((source[keep],))  # stable: grouped by the point copied
    return cart[keep][order], source[keep][order]


def atoms_in_cell(frac_coords, dft_lattice, cell: Cell):
    """Each atom of `cell` once (Cartesian, relative to its origin) and the DFT atom it copies."""
    return copies_in_cell(frac_coords, dft_lattice, cell, -ROUNDING, 1 - ROUNDING)


def drawn_copies(frac_coords, dft_lattice, cell: Cell):
    """Points as drawn in `cell`: those on a face appear on the opposite face too."""
    return copies_in_cell(frac_coords, dft_lattice, cell, -FACE_TOLERANCE, 1 + FACE_TOLERANCE)
