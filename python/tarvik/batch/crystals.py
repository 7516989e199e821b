"""The crystals of a batch: structure files, the grids found beside them, and each task's cache key."""

from __future__ import annotations

import hashlib
import json
from dataclasses import dataclass
from importlib import metadata
from pathlib import Path

STRUCTURE_SUFFIXES = {".cif", ".vasp", ".poscar"}
STRUCTURE_NAMES = {"POSCAR", "CONTCAR"}
GRID_SUFFIXES = {".cube", ".cub"}


@dataclass(frozen=True)
class Crystal:
    name: str
    structure: Path
    grid: Path | None  # potential grid; None: the DFT step makes a density


def gather(paths: list[Path], use_grids: bool = True) -> list[Crystal]:
    """Structure files named directly or found in the given folders (not below them).

    A potential grid is used when the structure's folder holds exactly one
    cube file whose name starts with the structure's name (cu_potential.cube
    beside Cu.cif); with several, the one naming the potential. Density
    cubes are not grids and are passed over.
    """
    files: list[Path] = []
    for path in map(Path, paths):
        if path.is_dir():
            files += sorted(p for p in path.iterdir() if p.is_file() and _is_structure(p))
        elif path.is_file():
            files.append(path)
        else:
            raise FileNotFoundError(f"no such structure file or folder: {path}")
    if not files:
        raise ValueError(f"no structure files (CIF, POSCAR, *.vasp) in {', '.join(map(str, paths))}")
    stems = [p.stem for p in files]
    crystals = []
    for path in dict.fromkeys(p.resolve() for p in files):
        name = path.stem if stems.count(path.stem) == 1 else f"{path.parent.name}-{path.stem}"
        crystals.append(Crystal(name, path, _grid_beside(path) if use_grids else None))
    return crystals


def _is_structure(path: Path) -> bool:
    return path.suffix.lower() in STRUCTURE_SUFFIXES or path.name in STRUCTURE_NAMES


def _grid_beside(structure: Path) -> Path | None:
    stem = structure.stem.lower()
    grids = sorted(
        p for p in structure.parent.iterdir()
        if p.suffix.lower() in GRID_SUFFIXES and p.name.lower().startswith(stem) and "density" not in p.name.lower()
    )
    if len(grids) > 1:
        grids = [p for p in grids if "potential" in p.name.lower()]
    return grids[0] if len(grids) == 1 else None


def file_digest(path: Path) -> str:
    digest = hashlib.sha256()
    with path.open("rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def task_key(crystal: Crystal, settings: dict) -> str:
    """Content address of a crystal's result: its input files, the settings and Tarvik's version.

    File names and folders do not enter, so a moved or renamed input is still
    found finished.
    """
    identity = {
        "tarvik": metadata.version("tarvik"),
        "structure": file_digest(crystal.structure),
        "grid": file_digest(crystal.grid) if crystal.grid else None,
        "settings": settings,
    }
    return hashlib.sha256(json.dumps(identity, sort_keys=True, default=str).encode()).hexdigest()
