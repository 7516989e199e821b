"""The cell a Gaussian cube file's grid spans, read from its header."""

from __future__ import annotations

from pathlib import Path

import numpy as np

BOHR_TO_ANGSTROM = 0.529177210903


def read_cube_cell(path: Path) -> np.ndarray:
    """Lattice (rows a, b, c in Å) spanned by the grid: voxel vector × count.

    A negative count marks voxel vectors written in ångström instead of bohr.
    """
    with path.open("r", encoding="utf-8", errors="replace") as handle:
        header = [handle.readline() for _ in range(6)]
    cell = np.empty((3, 3))
    for row, line in enumerate(header[3:6]):
        fields = line.split()
        if len(fields) < 4:
            raise ValueError(f"{path}: line {row + 4} is not a cube voxel line: {line!r}")
        count = int(fields[0])
        scale = 1.0 if count < 0 else BOHR_TO_ANGSTROM
        cell[row] = abs(count) * np.array([float(x) for x in fields[1:4]]) * scale
    return cell


def check_same_cell(grid_cell: np.ndarray, lattice: np.ndarray, rel_tol: float = 1e-3) -> None:
    """Refuse a grid whose axes are not the structure's lattice vectors.

    The grid is indexed by fractional coordinates along its own axes, so only
    lengths and angles matter: the metric tensors must agree, not the
    orientation in space.
    """
    grid_metric = grid_cell @ grid_cell.T
    metric = lattice @ lattice.T
    scale = np.max(np.abs(metric))
    if not np.allclose(grid_metric, metric, rtol=0.0, atol=rel_tol * scale):
        raise ValueError(
            "the potential grid's cell does not match the structure's lattice:\n"
            f"  grid axes (Å):\n{_rows(grid_cell)}\n  lattice (Å):\n{_rows(lattice)}"
        )


def _rows(m: np.ndarray) -> str:
    return "\n".join("    " + "  ".join(f"{x:10.5f}" for x in row) for row in m)
