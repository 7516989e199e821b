"""POSCAR, the structure format VASP reads and ASE, pymatgen and VESTA open (QE users convert it with ASE)."""

from __future__ import annotations

from pathlib import Path

from pymatgen.core import Structure
from pymatgen.io.vasp.inputs import Poscar


def write_poscar(path: Path, structure: Structure, title: str) -> None:
    Poscar(structure, comment=title).write_file(path)
