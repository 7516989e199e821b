"""CIF of the crystal with its muon sites, in the cell of the DFT run (P 1, every position listed)."""

from __future__ import annotations

from pathlib import Path

from pymatgen.core import Structure
from pymatgen.io.cif import CifWriter


def write_cif(path: Path, structure: Structure, title: str) -> None:
    writer = CifWriter(structure)
    writer.cif_file.comment = f"# {title}"
    writer.write_file(path)
