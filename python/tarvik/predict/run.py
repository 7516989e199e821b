"""The prediction run, step by step, from files to ranked sites, the run record and the files."""

from __future__ import annotations

import contextlib
import io
from dataclasses import dataclass, field

import numpy as np

from . import output_folder
from .inputs import check_files_exist, check_grid, read_structure
from .model import energy_model
from .record import build_record
from .relaxation import Relaxation, Tally, energy_scale
from .report import ProgressBar, plural
from .settings import Settings, check
from .site_record import site_record
from .sites import boltzmann_percent, group_equivalent, nearest_atom_distance
from .starts import start_points
from .symmetrise import symmetrise

__all__ = ["Prediction", "Settings", "predict"]

# A lowest site this close (Å) to the --min-distance limit was stopped by it, not by the energy.
CLOSE_TO_LIMIT = 0.05


@dataclass
class Prediction:
    crystal: object  # tarvik.loader.CrystalData of the symmetrised DFT cell
    structure: object  # the same cell as a pymatgen Structure
    spacegroup: str
    spacegroup_number: int
    site_records: list  # the minima as the record gives them, ranked
    stationary_points: list  # saddle points and maxima, apart from the sites
    energy_model: object
    model: dict
    profile: object
    tally: Tally
    summary: str = ""
    files: list = field(default_factory=list)
    write_error: str | None = None
    record: dict = field(default_factory=dict)


def predict(settings: Settings, log=print, argv=None) -> Prediction:
    from tarvik.implantation import estimate_from_cif
    from tarvik.loader import CrystalData
    from tarvik.symmetry import SymmetryEngine

    check(settings)
    check_files_exist(settings)
    created = output_folder.prepare(settings.output)
    try:
        given = read_structure(settings.structure, log)
        check_grid(settings, given)
        structure, dataset = symmetrise(given, settings.symprec)
        log(f"[Structure] {given.composition.reduced_formula} ({settings.structure.name}): "
            f"{dataset.international} ({dataset.number}) at --symprec {settings.symprec:g} Å")
        crystal = CrystalData.from_structure(structure)
        with contextlib.redirect_stdout(io.StringIO()):
            engine = SymmetryEngine(structure)
        model, description = energy_model(settings, crystal, log)
        prediction = _relax_and_rank(settings, structure, crystal, engine, model, log)
    except BaseException:
        output_folder.discard(settings.output, created)
        raise
    prediction.model = _model_record(description, settings, prediction.model)
    # A surface-muon beam (4 MeV) into the material averaged over the structure's sites.
    prediction.profile = estimate_from_cif(structure)
    stem = structure.composition.reduced_formula
    try:
        prediction.files = output_folder.write_all(
            settings.output, stem, prediction,
            lambda files: build_record(_with_files(prediction, files), settings, argv),
            settings.supercell, settings.min_image_distance,
        )
    except OSError as exc:
        prediction.write_error = exc.strerror or str(exc)
        output_folder.discard(settings.output, created)
    except BaseException:
        output_folder.discard(settings.output, created)
        raise
    prediction.record = build_record(prediction, settings, argv)
    return prediction


def _with_files(prediction: Prediction, files: list) -> Prediction:
    prediction.files = files
    return prediction


def _relax_and_rank(settings, structure, crystal, engine, model, log) -> Prediction:
    lattice = structure.lattice.matrix
    starts, n_skipped = start_points(engine, structure, settings)
    log(f"[Sites] {plural(len(starts), 'start point')} ({n_skipped} within {settings.min_distance:g} Å "
        "of an atom skipped)")
    if len(starts) == 0:
        raise ValueError(f"no start point lies {settings.min_distance:g} Å or more from every atom; "
                         "lower --min-distance or --grid-spacing")
    scale = energy_scale(model, starts)
    relaxation = Relaxation(model, engine, lattice, scale, settings.max_iter)
    tally = Tally(starts=len(starts))
    points = []
    bar = ProgressBar(len(starts), "[Relax]")
    for start in starts:
        point = relaxation.stationary_point(start)
        bar.advance()
        if point is None:
            tally.unconverged += 1
        elif nearest_atom_distance(point.frac @ lattice, crystal) < settings.min_distance:
            tally.near_atom += 1
        else:
            points.append(point)
    log(f"[Relax] {len(points)} of {len(starts)} at a stationary point; dropped: {tally.unconverged} did not "
        f"converge in {settings.max_iter} iterations, {tally.near_atom} within {settings.min_distance:g} Å of an atom")
    if not points:
        raise ValueError(f"no relaxation reached a stationary point away from the atoms "
                         f"({tally.unconverged} of {len(starts)} did not converge: raise --max-iter)")

    groups = group_equivalent(points, engine, lattice, settings.merge_distance)
    records = [site_record(g, engine, structure, crystal, settings.symprec) for g in groups]
    minima = [r for r in records if r["kind"] == "minimum"]
    others = [r for r in records if r["kind"] != "minimum"]
    by_zpe = settings.rank_by == "energy+zpe"
    minima.sort(key=lambda r: r["energy_eV"] + (r["zpe_eV"] if by_zpe else 0.0))
    others.sort(key=lambda r: r["energy_eV"])
    reference = min(r["energy_eV"] for r in (minima or others))
    if minima:
        ranked = np.array([r["energy_eV"] + (r["zpe_eV"] if by_zpe else 0.0) for r in minima])
        weights = boltzmann_percent(ranked, np.array([r["multiplicity"] for r in minima]), settings.temperature)
        for r, w in zip(minima, weights):
            r["confidence_percent"] = float(w)
    for prefix, listing in (("Mu", minima), ("S", others)):
        for rank, r in enumerate(listing, start=1):
            r["rank"], r["label"] = rank, f"{prefix}{rank}"
            r["relative_energy_eV"] = r["energy_eV"] - reference
    formula = structure.composition.reduced_formula
    spacegroup = engine.spacegroup
    summary = (f"{formula} ({spacegroup}): {plural(len(minima), 'muon site')} (energy minima), lowest "
               f"{'E + ZPE' if by_zpe else 'E'} first, confidence at T = {settings.temperature:g} K")
    if others:
        summary += f"; {plural(len(others), 'saddle point or maximum', 'saddle points and maxima')} listed apart"
    if minima and min(minima[0]["nearest_distances_angstrom"].values()) < settings.min_distance + CLOSE_TO_LIMIT:
        summary += (f"\nThe lowest site lies at the --min-distance limit ({settings.min_distance:g} Å): the energy "
                    "falls towards the atoms; check the sign convention (--grid-holds)")
    return Prediction(
        crystal=crystal, structure=structure, spacegroup=spacegroup,
        spacegroup_number=int(engine.dataset.number), site_records=minima,
        stationary_points=others, energy_model=model, model={"energy_scale_eV": scale}, profile=None,
        tally=tally, summary=summary,
    )


def _model_record(description, settings, details: dict) -> dict:
    model = dict(description) if isinstance(description, dict) else {"name": str(description)}
    if model["name"] == "potential grid":
        model.update({
            "grid_units": settings.units,
            "sign_convention": ("the grid holds the electron's potential energy; the muon's energy is its negative"
                                if settings.grid_holds == "electron" else "the grid holds the muon's energy"),
        })
    model["energy_reference"] = ("energies are the model's own (the average potential of a periodic DFT run is "
                                 "arbitrary); only differences between sites mean something")
    return {**model, **details}
