"""The prediction run, step by step, from files to ranked sites and exports."""

from __future__ import annotations

import contextlib
import io
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .model import energy_model
from .report import ProgressBar
from .sites import (
    boltzmann_percent,
    distances_by_element,
    group_equivalent,
    nearest_atom_distance,
    zero_point_energy,
)

EXPORT_FORMATS = ("vesta", "xyz", "cif", "csv", "json")


@dataclass
class Settings:
    structure: Path
    grid: Path
    output: Path
    units: str = "Ry"
    sign: float = -1.0
    grid_res: int = 8
    min_distance: float = 1.0
    merge_tol: float = 0.05
    temperature: float = 300.0
    max_iter: int = 100


@dataclass
class Prediction:
    crystal: object
    sites: list
    soft_modes: list
    profile: object
    spacegroup: str
    n_candidates: int
    n_skipped: int
    n_relaxed: int
    n_dropped: int
    n_converged: int
    files: list


def predict(settings: Settings, log=print) -> Prediction:
    from tarvik.implantation import estimate_from_cif
    from tarvik.loader import CrystalData
    from tarvik.optimization import MuonUltraRelax
    from tarvik.physics import DeveVere
    from tarvik.symmetry import SymmetryEngine

    for path, what in ((settings.structure, "structure"), (settings.grid, "potential grid")):
        if not path.is_file():
            raise FileNotFoundError(f"{what} file not found: {path}")

    crystal = CrystalData.from_file(settings.structure)
    structure = crystal.structure
    lattice = crystal.lattice_matrix

    with contextlib.redirect_stdout(io.StringIO()) as engine_log:
        engine = SymmetryEngine(structure)
        candidates = engine.get_interstitial_candidates(settings.grid_res)
    for line in engine_log.getvalue().splitlines():
        log(line)

    energy, _ = energy_model(settings, crystal, log)

    starts = [f for f in candidates if nearest_atom_distance(f @ lattice, crystal) >= settings.min_distance]
    n_skipped = len(candidates) - len(starts)
    points = f"{len(starts)} start point" + ("" if len(starts) == 1 else "s")
    log(f"[Sites] {points} ({n_skipped} within {settings.min_distance} Å of an atom skipped)")
    if not starts:
        raise ValueError(
            f"no interstitial candidate lies {settings.min_distance} Å or more from every atom; "
            "lower --min-distance or raise --grid-res"
        )

    relaxed, n_dropped, n_converged = [], 0, 0
    bar = ProgressBar(len(starts), "[Relax]")
    for start in starts:
        relaxer = MuonUltraRelax(
            energy, lattice, engine.project_gradient, engine.project_hessian, max_iter=settings.max_iter
        )
        with contextlib.redirect_stdout(io.StringIO()) as relax_log:
            final = engine.project_to_manifold(relaxer.relax(start)) % 1.0
        n_converged += "Converged" in relax_log.getvalue()
        bar.advance()
        if nearest_atom_distance(final @ lattice, crystal) < settings.min_distance:
            n_dropped += 1
            continue
        relaxed.append((final, energy(final)[0]))
    log(f"[Relax] {n_converged}/{len(starts)} converged; {n_dropped} ended within {settings.min_distance} Å of an atom and were dropped")
    if not relaxed:
        raise ValueError("every relaxation ended next to an atom; no interstitial site found")

    groups = group_equivalent(relaxed, engine, settings.merge_tol)
    energies = np.array([energy(g.frac)[0] for g in groups])
    counts = np.array([len(engine.get_all_equivalents(g.frac)) for g in groups])
    confidence = boltzmann_percent(energies, counts, settings.temperature)
    sites, soft_modes = [], []
    for group, e, count, conf in zip(groups, energies, counts, confidence):
        cart = group.frac @ lattice
        # The spline on the grid's skewed axes is not exactly as symmetric as
        # the site; the projected Hessian is.
        zpe, soft = zero_point_energy(engine.project_hessian(group.frac, energy(group.frac)[2]))
        soft_modes.append(soft)
        sites.append(
            DeveVere(
                frac_coords=group.frac,
                cart_coords=cart,
                probability=float(conf),
                energy=float(e),
                zpe=zpe,
                distances=distances_by_element(cart, crystal),
                count=int(count),
            )
        )

    # A surface-muon beam (4 MeV) into the material averaged over the structure's sites.
    profile = estimate_from_cif(structure)
    files = export_all(settings.output, crystal, sites)
    return Prediction(
        crystal, sites, soft_modes, profile, engine.spacegroup, len(candidates), n_skipped,
        len(starts), n_dropped, n_converged, files,
    )


def export_all(output: Path, crystal, sites) -> list[Path]:
    """Write every format into a scratch folder first, so a failure leaves no partial set."""
    from tarvik.exporter import MultiFormatExporter

    exporter = MultiFormatExporter()
    output.mkdir(parents=True, exist_ok=True)
    stem = crystal.formula.replace(" ", "")
    with tempfile.TemporaryDirectory(dir=output, prefix=".partial-") as scratch:
        written = []
        for fmt in EXPORT_FORMATS:
            path = Path(scratch) / f"{stem}_muon_sites.{fmt}"
            exporter.export(str(path), crystal, sites, fmt)
            written.append(path)
        final = []
        for path in written:
            target = output / path.name
            shutil.move(str(path), target)
            final.append(target)
    return final
