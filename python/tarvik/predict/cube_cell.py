"""What a Gaussian cube file's header says: origin, grid axes and the atoms of the calculation."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np

BOHR_TO_ANGSTROM = 0.529177210903


@dataclass
class CubeHeader:
    origin: np.ndarray  # Å
    counts: np.ndarray  # grid points along each axis
    cell: np.ndarray  # rows a, b, c in Å: voxel vector × count
    numbers: np.ndarray  # atomic numbers
    positions: np.ndarray  # Cartesian Å, in the file's frame

    @property
    def frac_coords(self) -> np.ndarray:
        """Atoms in fractions of the grid's axes, counted from the grid's first point."""
        return np.linalg.solve(self.cell.T, (self.positions - self.origin).T).T


def read_cube_header(path: Path) -> CubeHeader:
    """Read the header of a cube file; a negative count marks lengths in ångström instead of bohr."""
    with Path(path).open("r", encoding="utf-8", errors="replace") as handle:
        lines = [handle.readline() for _ in range(6)]
        try:
            natoms = abs(int(lines[2].split()[0]))
            origin = np.array([float(x) for x in lines[2].split()[1:4]])
            counts, voxels = [], []
            for line in lines[3:6]:
                fields = line.split()
                counts.append(int(fields[0]))
                voxels.append([float(x) for x in fields[1:4]])
            atom_lines = [handle.readline().split() for _ in range(natoms)]
            numbers = np.array([int(float(fields[0])) for fields in atom_lines], dtype=int)
            positions = np.array([[float(x) for x in fields[2:5]] for fields in atom_lines]).reshape(-1, 3)
        except (IndexError, ValueError) as exc:
            raise ValueError(f"{path}: not a cube file header ({exc})") from None
    if origin.shape != (3,) or np.array(voxels).shape != (3, 3):
        raise ValueError(f"{path}: not a cube file header (origin or voxel lines lack 3 numbers)")
    counts = np.array(counts)
    scale = np.where(counts < 0, 1.0, BOHR_TO_ANGSTROM)
    # Atoms and origin are in bohr unless the first axis says ångström, as cube readers take it.
    length = 1.0 if counts[0] < 0 else BOHR_TO_ANGSTROM
    cell = np.abs(counts)[:, np.newaxis] * np.array(voxels) * scale[:, np.newaxis]
    return CubeHeader(origin * length, np.abs(counts), cell, numbers, positions * length)


def structure_from_cube(path: Path):
    """The atoms and cell a cube file was computed for, as a pymatgen Structure."""
    from pymatgen.core import Lattice, Structure

    header = read_cube_header(path)
    if len(header.numbers) == 0:
        raise ValueError(f"{path}: the cube file lists no atoms, so it cannot stand for the structure")
    return Structure(Lattice(header.cell), header.numbers.tolist(), np.mod(header.frac_coords, 1.0))
