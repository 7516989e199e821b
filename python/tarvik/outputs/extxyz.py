"""Extended XYZ (ASE's dialect): the cell on the comment line, the muon records as per-atom columns."""

from __future__ import annotations

from pathlib import Path

import numpy as np
from ase import Atoms
from ase.io import write
from pymatgen.core import Structure

PER_ATOM = ("muon_site", "muon_energy_eV", "muon_relative_energy_eV")


def write_extxyz(path: Path, structure: Structure, title: str) -> None:
    atoms = Atoms(
        symbols=[site.specie.symbol for site in structure],
        scaled_positions=structure.frac_coords,
        cell=structure.lattice.matrix,
        pbc=True,
    )
    atoms.new_array("label", np.array(structure.labels, dtype=str))
    for name in PER_ATOM:
        atoms.new_array(name, np.array(structure.site_properties[name]))
    atoms.info["comment"] = title
    write(path, atoms, format="extxyz")
