"""The sites as JSON, with the cell they are given in, so the file stands on its own."""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
from pymatgen.core import Structure

from .columns import ordered


def plain(value):
    """numpy scalars and arrays as the Python numbers and lists json writes."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    raise TypeError(f"cannot write {type(value).__name__} {value!r} to JSON")


def write_site_json(path: Path, structure: Structure, sites: list[dict]) -> None:
    document = {
        "formula": structure.composition.reduced_formula,
        "lattice_angstrom": structure.lattice.matrix.tolist(),
        "species": [site.specie.symbol for site in structure],
        "frac_coords": structure.frac_coords.tolist(),
        "sites": [ordered(site) for site in sites],
    }
    path.write_text(json.dumps(document, indent=1, default=plain) + "\n", encoding="utf-8")
