"""A POSCAR read with ASE, which needs none of pymatgen's VASP package.

pymatgen reads a POSCAR through pymatgen.io.vasp, whose import pulls in its
output parsers, densities of states and scipy.signal: about a second of CPU
before a run starts. ASE's reader yields the same cell and the same Cartesian
positions; symmetrising then gives the same structure. A file ASE cannot read
as a plain POSCAR (or one with selective dynamics, which pymatgen keeps as a
site property) is left to pymatgen.
"""

from __future__ import annotations

from fnmatch import fnmatch
from pathlib import Path

# pymatgen's own file-name rules: a CIF pattern wins over a POSCAR one.
CIF_NAMES = ("*.cif*", "*.mcif*")
POSCAR_NAMES = ("*POSCAR*", "*CONTCAR*", "*.vasp")


def is_poscar_name(path: Path) -> bool:
    name = path.name.lower()
    if any(fnmatch(name, pattern) for pattern in CIF_NAMES):
        return False
    return any(fnmatch(name, pattern.lower()) for pattern in POSCAR_NAMES)


def read_poscar(path: Path):
    """The POSCAR's cell as a pymatgen Structure, or None to leave the file to pymatgen."""
    from ase.io import read
    from pymatgen.core import Lattice, Structure

    try:
        atoms = read(path, format="vasp")
    # ASE fails with many exception types on files it does not take for a
    # POSCAR; pymatgen then reads the file and reports what is wrong with it.
    except Exception:
        return None
    if atoms.constraints or len(atoms) == 0:
        return None
    return Structure(Lattice(atoms.cell[:]), atoms.get_chemical_symbols(), atoms.positions,
                     coords_are_cartesian=True)
