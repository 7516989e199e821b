"""Valence-electron densities from the major DFT codes, as electrons per Å³."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np

from tarvik.predict.cube_cell import BOHR_TO_ANGSTROM

from .den_fmt import read_den_fmt

# Electrons per unit volume, as the factor to electrons per Å³.
CUBE_UNITS = {"e/bohr^3": BOHR_TO_ANGSTROM**-3, "e/A^3": 1.0, "e/Å^3": 1.0}


@dataclass
class Density:
    """Electrons per Å³ at fractional grid points (i/nx, j/ny, k/nz) of ``lattice`` (rows, Å)."""

    values: np.ndarray
    lattice: np.ndarray
    path: Path
    structure: object = None  # the pymatgen Structure a CHGCAR carries with it

    @property
    def electrons(self) -> float:
        """The density integrated over the cell."""
        return float(self.values.mean() * abs(np.linalg.det(self.lattice)))


def read_density(path: Path, units: str = "e/bohr^3") -> Density:
    """A density by the file's kind: Gaussian cube (``units`` says which), VASP CHGCAR or CASTEP .den_fmt.

    Only a cube leaves its unit open; pp.x (``plot_num = 0``) and Gaussian
    write electrons per bohr³.
    """
    path = Path(path)
    if not path.is_file():
        raise FileNotFoundError(f"density file not found: {path}")
    name = path.name.lower()
    if name.endswith((".cube", ".cub")):
        return _read_cube(path, units)
    if name.endswith(".den_fmt"):
        values, lattice = read_den_fmt(path)
        # CASTEP writes the density times the cell volume.
        return Density(values / abs(np.linalg.det(lattice)), lattice, path)
    if "chgcar" in name or "aeccar" in name:
        return _read_chgcar(path)
    raise ValueError(
        f"{path}: unknown density format; expected a Gaussian cube (.cube, .cub), "
        "a VASP CHGCAR or a CASTEP .den_fmt"
    )


def _read_cube(path: Path, units: str) -> Density:
    from ase.io.cube import read_cube

    if units not in CUBE_UNITS:
        raise ValueError(f"density unit {units!r} is not one of {', '.join(CUBE_UNITS)}")
    with path.open("r", encoding="utf-8", errors="replace") as handle:
        cube = read_cube(handle)
    values = np.asarray(cube["data"], dtype=float) * CUBE_UNITS[units]
    return Density(values, np.array(cube["atoms"].cell), path)


def _read_chgcar(path: Path) -> Density:
    from pymatgen.io.vasp.outputs import Chgcar

    chgcar = Chgcar.from_file(str(path))
    lattice = chgcar.structure.lattice.matrix
    # VASP stores the density times the cell volume.
    values = np.asarray(chgcar.data["total"], dtype=float) / abs(np.linalg.det(lattice))
    return Density(values, lattice, path, chgcar.structure)
