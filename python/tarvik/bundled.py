"""The example crystals, potential grids and densities that ship with the package."""

from __future__ import annotations

from importlib import resources
from pathlib import Path

EXAMPLES = {"cu": ("POSCAR", "cu_potential.cube"), "si": ("POSCAR", "si_potential.cube"),
            "tio2": ("POSCAR", "tio2_potential.cube")}
# Valence charges of the pseudopotentials examples/run_qe.sh uses.
VALENCE = {"cu": {"Cu": 11.0}, "si": {"Si": 4.0}, "tio2": {"Ti": 12.0, "O": 6.0}}


def _folder(name: str) -> Path:
    folder = Path(str(resources.files("tarvik") / "examples" / name))
    if not folder.is_dir():
        folder = Path(__file__).resolve().parents[2] / "examples" / name
    return folder


def example_files(name: str) -> tuple[Path, Path]:
    """(structure, potential grid) of a bundled example, installed or in a checkout."""
    structure, grid = EXAMPLES[name]
    return _folder(name) / structure, _folder(name) / grid


def example_density(name: str) -> tuple[Path, dict[str, float]]:
    """(valence density, valence charges) of a bundled example."""
    return _folder(name) / f"{name}_density.cube", dict(VALENCE[name])
