"""The example crystals and potential grids that ship with the package."""

from __future__ import annotations

from importlib import resources
from pathlib import Path

EXAMPLES = {"cu": ("POSCAR", "cu_potential.cube"), "si": ("POSCAR", "si_potential.cube")}


def example_files(name: str) -> tuple[Path, Path]:
    """(structure, potential grid) of a bundled example, installed or in a checkout."""
    folder = Path(str(resources.files("tarvik") / "examples" / name))
    if not folder.is_dir():
        folder = Path(__file__).resolve().parents[2] / "examples" / name
    structure, grid = EXAMPLES[name]
    return folder / structure, folder / grid
