"""The run record (``<stem>_run.json``) as the results window reads it."""

from __future__ import annotations

import itertools
import json
from pathlib import Path

import numpy as np

from tarvik.gui.cells import Cell, atoms_in_cell, drawn_copies


def load_record(path) -> dict:
    """The record of a finished run; a clear error when the file is not one."""
    path = Path(path)
    try:
        record = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise FileNotFoundError(f"run record not found: {path}") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as exc:
        raise ValueError(f"{path} is not a run record (not JSON: {exc})") from None
    if not isinstance(record, dict):
        raise ValueError(f"{path} is not a run record (a JSON object is expected)")
    missing = [key for key in ("structure", "sites") if key not in record]
    if missing:
        raise ValueError(f"{path} is not a run record: no {', '.join(missing)}")
    return record


def listed_sites(record: dict) -> list[dict]:
    """Minima lowest first, then the saddle points and maxima: the rows of the site table."""
    return list(record["sites"]) + list(record.get("stationary_points") or [])


# Neighbours this much farther than the nearest atom of an element still count as its shell.
SHELL_WIDTH = 0.05


def with_coordination(site: dict, record: dict) -> dict:
    """The site with "coordination": {element: [atoms in the nearest shell, its distance in Å]}."""
    structure = record["structure"]
    lattice = dft_lattice(record)
    frac = np.asarray(structure["frac_coords"], dtype=float)
    shifts = np.array(list(itertools.product((-1, 0, 1), repeat=3)), dtype=float)
    atoms = ((frac[None, :, :] + shifts[:, None, :]).reshape(-1, 3)) @ lattice
    species = np.tile(np.asarray(structure["species"]), len(shifts))
    distance = np.linalg.norm(atoms - np.asarray(site["frac"], dtype=float) @ lattice, axis=1)
    shells = {}
    for element in dict.fromkeys(structure["species"]):
        d = distance[species == element]
        shells[element] = [int(np.sum(d <= d.min() + SHELL_WIDTH)), round(float(d.min()), 6)]
    return {**site, "coordination": shells}


def dft_lattice(record: dict) -> np.ndarray:
    return np.asarray(record["structure"]["lattice_angstrom"], dtype=float)


def crystal_in(record: dict, cell: Cell):
    """The crystal record of the atoms in `cell`, in the frame whose origin is the cell's."""
    from tarvik.loader import CrystalData

    structure = record["structure"]
    positions, source = atoms_in_cell(structure["frac_coords"], dft_lattice(record), cell)
    symbols = np.asarray(structure["species"])[source]
    return CrystalData(lattice_matrix=cell.lattice, positions=positions, symbols=symbols)


def site_copies(site: dict, record: dict, cell: Cell) -> np.ndarray:
    """Every symmetry-equivalent position of `site` drawn in `cell` (Cartesian Å)."""
    equivalents = site.get("equivalent_frac") or [site["frac"]]
    copies, _ = drawn_copies(equivalents, dft_lattice(record), cell)
    return copies


def representative(site: dict, record: dict, cell: Cell, copies: np.ndarray) -> np.ndarray:
    """The drawn copy nearest to the cell's centre, where the camera turns to."""
    if not len(copies):
        return np.asarray(site["frac"], dtype=float) @ dft_lattice(record) - cell.origin
    centre = cell.lattice.sum(axis=0) / 2
    return copies[int(np.argmin(np.linalg.norm(copies - centre, axis=1)))]
