"""Picture: the muon's energy on the plane through the lowest site and its two nearest atoms."""

from __future__ import annotations

import itertools
from pathlib import Path

import numpy as np
from matplotlib import colormaps
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from pymatgen.core import Structure

from .colours import site_colour
from .energies import energies_at

# Atoms and sites this close to the plane (Å) are marked on it.
NEAR_PLANE = 0.5
# The map reaches this many nearest-atom distances from the site each way.
HALF_WIDTH_IN_BONDS = 2.0
# The colour scale runs from the lowest site up to this quantile of the
# energies above it, in steps that widen quadratically: next to a nucleus the
# energy swings by tens or hundreds of eV (either way, with a pseudopotential),
# while sites a tenth of an eV apart must still look different.
COLOUR_QUANTILE = 0.5
LEVELS = 24


def copies_around(fracs, centre: np.ndarray, lattice: np.ndarray, radius: float) -> np.ndarray:
    """Cartesian offsets from centre of every periodic copy of fracs within radius Å."""
    reach = int(np.ceil(radius * np.max(np.linalg.norm(np.linalg.inv(lattice), axis=0)))) + 1
    shifts = np.array(list(itertools.product(range(-reach, reach + 1), repeat=3)), dtype=float)
    offsets = np.mod(np.asarray(fracs, dtype=float), 1.0) - np.mod(centre, 1.0)
    cart = ((offsets[:, None, :] + shifts[None]).reshape(-1, 3)) @ lattice
    return cart[np.linalg.norm(cart, axis=1) <= radius]


def plane_basis(atoms: np.ndarray) -> np.ndarray:
    """Rows e1, e2, normal: e1 towards the nearest atom, e2 in the plane of the next one not in line with it."""
    order = atoms[np.argsort(np.linalg.norm(atoms, axis=1))]
    e1 = order[0] / np.linalg.norm(order[0])
    for other in order[1:]:
        e2 = other - (other @ e1) * e1
        if np.linalg.norm(e2) > 0.1 * np.linalg.norm(other):
            e2 /= np.linalg.norm(e2)
            return np.array([e1, e2, np.cross(e1, e2)])
    raise ValueError("every atom near the lowest site lies on one line through it; no plane to draw")


def on_plane(offsets: np.ndarray, basis: np.ndarray, half_width: float) -> np.ndarray:
    projected = offsets @ basis.T
    keep = (np.abs(projected[:, 2]) < NEAR_PLANE) & np.all(np.abs(projected[:, :2]) <= half_width, axis=1)
    return projected[keep, :2]


def plot_energy_map(path: Path, structure: Structure, sites: list[dict], energy_model, points: int = 61) -> None:
    lattice = structure.lattice.matrix
    lowest = min(sites, key=lambda site: site["rank"])
    centre = np.asarray(lowest["frac"], dtype=float)
    reference = min(float(site["energy_eV"]) for site in sites)
    atoms = copies_around(structure.frac_coords, centre, lattice, 2.0 * max(structure.lattice.abc))
    atoms = atoms[np.linalg.norm(atoms, axis=1) > 1e-6]
    basis = plane_basis(atoms)
    half_width = HALF_WIDTH_IN_BONDS * float(np.min(np.linalg.norm(atoms, axis=1)))
    radius = half_width * np.sqrt(2) + NEAR_PLANE

    steps = np.linspace(-half_width, half_width, points)
    x, y = np.meshgrid(steps, steps, indexing="xy")
    inverse = np.linalg.inv(lattice)
    cart = centre @ lattice + x[..., None] * basis[0] + y[..., None] * basis[1]
    fracs = np.array([[c @ inverse for c in row] for row in cart])
    energy = energies_at(energy_model, fracs).reshape(x.shape) - reference

    figure = Figure(figsize=(6.4, 5.2), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    above = energy[energy >= 0.0]
    top = float(np.quantile(above, COLOUR_QUANTILE)) if above.size else 1.0
    levels = max(top, 1e-3) * np.linspace(0.0, 1.0, LEVELS + 1) ** 2
    # Grey marks energies below the lowest site: the inside of an atom's core.
    colours = colormaps["viridis"].with_extremes(under="0.55")
    filled = axes.contourf(x, y, energy, levels=levels, cmap=colours, extend="both")
    bar = figure.colorbar(filled, ax=axes, label="E − E(lowest site) (eV)")
    bar.set_ticks(levels[::4], labels=[f"{level:.3g}" for level in levels[::4]])

    for symbol in dict.fromkeys(s.specie.symbol for s in structure):
        fracs = [s.frac_coords for s in structure if s.specie.symbol == symbol]
        at = on_plane(copies_around(fracs, centre, lattice, radius), basis, half_width)
        axes.scatter(at[:, 0], at[:, 1], s=220, color="0.85", edgecolors="black", zorder=3)
        for px, py in at:
            axes.annotate(symbol, (px, py), ha="center", va="center", fontsize="small", zorder=4)
    for site in sorted(sites, key=lambda site: site["rank"]):
        at = on_plane(copies_around(site["equivalent_frac"], centre, lattice, radius), basis, half_width)
        if len(at):
            axes.scatter(at[:, 0], at[:, 1], s=50, color=site_colour(site["rank"]), edgecolors="white",
                         label=site["label"], zorder=5)

    axes.set_aspect("equal")
    axes.set_xlabel("towards the nearest atom (Å)")
    axes.set_ylabel("in the plane, normal to that (Å)")
    formula = structure.composition.reduced_formula
    axes.set_title(f"{formula}: plane through {lowest['label']} and its two nearest atoms\n"
                   f"atoms and sites within {NEAR_PLANE} Å of it marked", fontsize="medium")
    if axes.get_legend_handles_labels()[0]:
        figure.legend(loc="outside lower center", ncols=6, fontsize="small")
    figure.savefig(path, dpi=120)
