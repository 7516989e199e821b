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
        comments = handle.readline(), handle.readline()
        try:
            lines = [_numbers(handle, 4) for _ in range(4)]
            if not float(lines[0][0]).is_integer():
                raise ValueError(f"the atom count {lines[0][0]} is not whole")
            natoms = abs(int(lines[0][0]))
            atoms = np.array([_numbers(handle, 5) for _ in range(natoms)]).reshape(-1, 5)
        except (ValueError, OverflowError) as exc:
            raise ValueError(f"{path}: not a cube file header ({exc})") from None
    if not all(comments):
        raise ValueError(f"{path}: not a cube file header (the file ends inside the header)")
    header = np.array(lines)
    if not (np.all(np.isfinite(header)) and np.all(np.isfinite(atoms))):
        raise ValueError(f"{path}: the cube file header holds numbers that are not finite")
    numbers = atoms[:, 0]
    if np.any((numbers != np.round(numbers)) | (numbers < 1) | (numbers > 118)):
        raise ValueError(f"{path}: the cube file lists atomic numbers outside 1–118: {numbers.tolist()}")
    counts = header[1:, 0].astype(int)
    if np.any(counts == 0) or np.any(header[1:, 0] != counts):
        raise ValueError(f"{path}: the cube file's grid counts {header[1:, 0].tolist()} are not whole and non-zero")
    scale = np.where(counts < 0, 1.0, BOHR_TO_ANGSTROM)
    # Atoms and origin are in bohr unless the first axis says ångström, as cube readers take it.
    length = 1.0 if counts[0] < 0 else BOHR_TO_ANGSTROM
    with np.errstate(over="ignore"):
        cell = np.abs(counts)[:, np.newaxis] * header[1:, 1:4] * scale[:, np.newaxis]
    if not (np.all(np.isfinite(cell)) and np.isfinite(np.linalg.det(cell)) and abs(np.linalg.det(cell)) >= 1e-6):
        raise ValueError(f"{path}: the cube file's grid axes span no finite volume")
    return CubeHeader(header[0, 1:4] * length, np.abs(counts), cell, numbers.astype(int), atoms[:, 2:5] * length)


def _numbers(handle, count: int) -> list[float]:
    """The first ``count`` numbers of the next line."""
    line = handle.readline()
    if not line:
        raise ValueError("the file ends inside the header")
    fields = line.split()
    if len(fields) < count:
        raise ValueError(f"{count} numbers expected, got {line.strip()!r}")
    return [float(x) for x in fields[:count]]


def structure_from_cube(path: Path):
    """The atoms and cell a cube file was computed for, as a pymatgen Structure."""
    from pymatgen.core import Lattice, Structure

    header = read_cube_header(path)
    if len(header.numbers) == 0:
        raise ValueError(f"{path}: the cube file lists no atoms, so it cannot stand for the structure")
    return Structure(Lattice(header.cell), header.numbers.tolist(), np.mod(header.frac_coords, 1.0))
