"""The potential grid loader written the plain Python way: readlines, split, int(), float()
and numpy.asarray(..., dtype=float32).  Voxel counts are taken by absolute value like the
atom count, as the loader documents (a negative count only marks angstrom units)."""

from pathlib import Path

import numpy as np
import torch

UNITS = {
    **dict.fromkeys(["ev", "electronvolt", "electronvolts"], 1.0),
    **dict.fromkeys(["ry", "rydberg", "rydbergs"], 13.605693122994),
    **dict.fromkeys(["ha", "hartree", "hartrees", "au", "a.u."], 27.211386245988),
}


def read_cube(path):
    with path.open("r", encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    if len(lines) < 6:
        raise ValueError(f"Cube file is too short: {path}")
    natoms = abs(int(lines[2].split()[0]))
    nx = abs(int(lines[3].split()[0]))
    ny = abs(int(lines[4].split()[0]))
    nz = abs(int(lines[5].split()[0]))
    values = []
    for line in lines[6 + natoms:]:
        values.extend(float(x) for x in line.split())
    expected = nx * ny * nz
    if len(values) < expected:
        raise ValueError(f"Cube file {path} has {len(values)} values; expected {expected}")
    return np.asarray(values[:expected], dtype=np.float32).reshape(nx, ny, nz)


def unit_scale(units):
    if type(units) is not str:
        raise TypeError(
            f"Argument 'units' has incorrect type (expected str, got {type(units).__name__})")
    try:
        return UNITS[units.lower()]
    except KeyError:
        raise ValueError(f"Unknown potential units: {units}") from None


def load(path, units="Ry", device=None):
    p = Path(path)
    suffix = p.suffix.lower()
    if suffix == ".npy":
        array = np.load(p).astype(np.float32)
    elif suffix == ".npz":
        archive = np.load(p)
        try:
            key = "potential" if "potential" in archive.files else archive.files[0]
            array = archive[key].astype(np.float32)
        finally:
            if hasattr(archive, "close"):  # a plain array read from a .npz name has none
                archive.close()
    elif suffix in (".cube", ".cub"):
        array = read_cube(p)
    else:
        raise ValueError(f"Unsupported QE potential format: {p.suffix}")
    if array.ndim != 3:
        raise ValueError(f"QE potential grid must be 3D, got shape {array.shape}")
    array = array * unit_scale(units)
    return torch.tensor(array, dtype=torch.float32, device=device).unsqueeze(0).unsqueeze(0), "eV"
