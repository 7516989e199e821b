"""A POSCAR read with ASE, which needs none of pymatgen's VASP package.

pymatgen reads a POSCAR through pymatgen.io.vasp, whose import pulls in its
output parsers, densities of states and scipy.signal: about half a second of
CPU before a run starts. For a plain POSCAR (one positive scale factor, the
species named, no selective dynamics) ASE's reader yields the same cell and
the same Cartesian positions, so symmetrising gives the same structure. Any
other file is left to pymatgen, which reads it as it always did: it names
unnamed species differently, scales by a volume differently in the last bit,
and refuses some files ASE accepts.
"""

from __future__ import annotations

import io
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


def named_species(lines: list[str]) -> list[str] | None:
    """The symbol of every atom a plain POSCAR header declares, or None for any other header."""
    if len(lines) < 8:
        return None
    scale, names, counts = lines[1].split(), lines[5].split(), lines[6].split()
    try:
        if len(scale) != 1 or not float(scale[0]) > 0:
            return None
    except ValueError:
        return None
    if not names or len(names) != len(counts) or not all(n.isalpha() for n in names) \
            or not all(c.isdigit() for c in counts):
        return None
    return [name for name, count in zip(names, counts) for _ in range(int(count))]


def read_poscar(path: Path):
    """The POSCAR's cell as a pymatgen Structure, or None to leave the file to pymatgen."""
    try:
        text = path.read_text()
    except (OSError, UnicodeDecodeError):
        return None
    species = named_species(text.splitlines())
    if not species:
        return None
    from ase.io import read
    from pymatgen.core import Lattice, Structure

    try:
        atoms = read(io.StringIO(text), format="vasp")
    # ASE fails with many exception types on malformed files; pymatgen then
    # reads the file and reports what is wrong with it, as it always did.
    except Exception:
        return None
    if atoms.constraints or atoms.get_chemical_symbols() != species:
        return None
    return Structure(Lattice(atoms.cell[:]), species, atoms.positions, coords_are_cartesian=True)
