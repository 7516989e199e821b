"""Picture: the muon's energy along a hop path through the lowest sites."""

from __future__ import annotations

from pathlib import Path

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from .colours import site_colour
from .energies import energies_at
from .path_points import hop_path, sample


def plot_energy_path(path: Path, lattice: np.ndarray, sites: list[dict], energy_model, title: str) -> None:
    stops, labels = hop_path(sites, lattice)
    fracs, along, stop_at = sample(stops, lattice)
    reference = min(float(site["energy_eV"]) for site in sites)
    energy = energies_at(energy_model, fracs) - reference
    at_stops = energies_at(energy_model, stops) - reference
    rank_of = {site["label"]: site["rank"] for site in sites}

    figure = Figure(figsize=(6.4, 3.6), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    axes.plot(along, energy, color="0.2", linewidth=1.4)
    for x, y, label in zip(stop_at, at_stops, labels):
        axes.plot(x, y, "o", color=site_colour(rank_of[label]), markersize=8, zorder=3)
        axes.annotate(label, (x, y), textcoords="offset points", xytext=(0, 8), ha="center")
    axes.set_xlabel("distance along the path (Å)")
    axes.set_ylabel("E − E(lowest site) (eV)")
    axes.set_title(title, fontsize="medium")
    axes.set_xlim(along[0], along[-1])
    axes.margins(y=0.12)
    axes.grid(alpha=0.3)
    figure.savefig(path, dpi=120)
