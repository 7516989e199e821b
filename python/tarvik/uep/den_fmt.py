"""CASTEP's formatted density (.den_fmt): lattice and the first (total) density column."""

from __future__ import annotations

from pathlib import Path

import numpy as np


def read_den_fmt(path: Path) -> tuple[np.ndarray, np.ndarray]:
    """(values on the (nx, ny, nz) grid as written, lattice rows in Å)."""
    lines = Path(path).read_text(encoding="utf-8", errors="replace").splitlines()
    try:
        end = next(i for i, line in enumerate(lines) if "END header" in line)
        top = next(i for i, line in enumerate(lines) if "Real Lattice(A)" in line)
    except StopIteration:
        raise ValueError(f"{path}: not a CASTEP .den_fmt file (no header with 'Real Lattice(A)')") from None
    lattice = np.array([[float(x) for x in line.split()[:3]] for line in lines[top + 1 : top + 4]])
    rows = [line.split() for line in lines[end + 1 :] if line.strip()]
    try:
        table = np.array([row[:4] for row in rows], dtype=float)
    except ValueError as exc:
        raise ValueError(f"{path}: a data line is not 'i j k value': {exc}") from None
    if table.ndim != 2 or table.shape[1] != 4:
        raise ValueError(f"{path}: data lines must hold i j k and a value")
    index = table[:, :3].astype(int) - 1
    shape = tuple(int(n) for n in index.max(axis=0) + 1)
    if index.min() < 0 or len(table) != np.prod(shape):
        raise ValueError(f"{path}: {len(table)} data lines do not fill a {'×'.join(map(str, shape))} grid")
    values = np.full(shape, np.nan)
    values[tuple(index.T)] = table[:, 3]
    if np.isnan(values).any():
        raise ValueError(f"{path}: some grid points are missing or repeated")
    return values, lattice
