"""The fields step on a run record: what the muon feels at each of its sites.

Adds a "fields" entry to every site of the record (see docs/fields.md), and
writes a CSV table, muspinsim inputs and, with muspinsim installed, the
simulated zero-field polarisation of each site.
"""

from __future__ import annotations

from dataclasses import asdict, dataclass, field
from pathlib import Path

import numpy as np

from .isotopes import muon_gamma, spin_isotopes
from .magnetic import MagneticStructure, distinct_fields, local_field, muon_fracs_in, powder_distribution, site_copies
from .nuclear import DEFAULT_TOLERANCE as NUCLEAR_TOLERANCE
from .nuclear import neighbours, nuclear_widths
from .spins import DEFAULT_MAX_DIMENSION, muspinsim_input, nearest_nuclei, point_charge_efg


@dataclass
class FieldOptions:
    direction: tuple = field(default=(0.0, 0.0, 1.0), metadata={"unit": None})  # Cartesian
    quadrupolar_radius: float = field(default=0.0, metadata={"unit": "Å"})
    nuclear_tolerance: float = field(default=NUCLEAR_TOLERANCE, metadata={"unit": None})
    contact_coupling: float = field(default=0.0, metadata={"unit": "Å⁻³"})
    lorentz_radius: float | None = field(default=None, metadata={"unit": "Å"})
    field_tolerance: float = field(default=1e-4, metadata={"unit": "T"})
    max_dimension: int = field(default=DEFAULT_MAX_DIMENSION, metadata={"unit": None})
    efg_enhancement: float = field(default=0.0, metadata={"unit": None})
    simulate: bool = field(default=True, metadata={"unit": None})

    def block(self) -> dict:
        units = {f: meta.metadata["unit"] for f, meta in self.__dataclass_fields__.items()}
        return {name: {"value": list(v) if isinstance(v, tuple) else v, "unit": units[name]}
                for name, v in asdict(self).items()}


def record_structure(record: dict):
    from pymatgen.core import Structure

    s = record["structure"]
    return Structure(s["lattice_angstrom"], s["species"], s["frac_coords"])


def nuclear_entry(structure, frac, options: FieldOptions) -> dict:
    symbols = [s.specie.symbol for s in structure]
    if not any(spin_isotopes(s) for s in set(symbols)):
        return {"delta_zf_powder_per_us": 0.0}
    widths = nuclear_widths(structure.lattice.matrix, symbols, structure.frac_coords, frac, options.direction,
                            options.quadrupolar_radius, options.nuclear_tolerance)
    return {
        "delta_zf_powder_per_us": widths.zf_powder,
        "delta_zf_per_us": widths.zf_along,
        "delta_tf_per_us": widths.tf_along,
        "delta_tf_powder_per_us": widths.tf_powder,
        "field_direction": widths.direction.tolist(),
        "nuclear_sphere_angstrom": widths.radius,
        "quadrupolar_nuclei": widths.quadrupolar_nuclei,
    }


def magnetic_entry(magnet: MagneticStructure, structure, site: dict, options: FieldOptions) -> dict:
    equivalents = site.get("equivalent_frac") or [site["frac"]]
    copies = site_copies(magnet, muon_fracs_in(magnet, structure, equivalents))
    fields = [local_field(magnet, f, options.lorentz_radius, options.contact_coupling, options.field_tolerance)
              for f in copies]
    groups = distinct_fields(fields, options.field_tolerance)
    to_mhz = muon_gamma() / (2 * np.pi) * 1e-6
    return {
        "b_local_T": [float(np.linalg.norm(g.field.total)) for g in groups],
        "b_vector_T": [g.field.total.tolist() for g in groups],
        "b_dipolar_T": [g.field.dipolar.tolist() for g in groups],
        "b_lorentz_T": [g.field.lorentz.tolist() for g in groups],
        "b_contact_T": [g.field.contact.tolist() for g in groups],
        "b_fraction": [g.fraction for g in groups],
        "frequency_MHz": [float(np.linalg.norm(g.field.total)) * to_mhz for g in groups],
        "b_powder_T": [[b, w] for b, w in powder_distribution(groups, options.field_tolerance)],
        "lorentz_sphere_angstrom": max(f.radius for f in fields),
        "dipolar_spread_T": max(f.spread for f in fields),
    }


def time_window(delta_per_us: float) -> tuple[float, float, int]:
    """From 0 to where the Kubo–Toyabe curve has long settled (8/Δ), kept within 2–20 μs."""
    last = 20.0 if delta_per_us <= 0 else min(20.0, max(2.0, 8.0 / delta_per_us))
    return 0.0, round(last, 1), 151


def spin_input(structure, site: dict, options: FieldOptions, delta_per_us: float) -> tuple[str, int] | None:
    """The muspinsim input of a site and how many nuclei it holds; None without nuclear spins nearby."""
    lattice = structure.lattice.matrix
    centre = np.asarray(site["frac"], dtype=float) @ lattice
    near = neighbours(lattice, structure.frac_coords, [s.specie.symbol for s in structure], centre, 6.0)
    nuclei = nearest_nuclei(near, options.max_dimension)
    if not nuclei:
        return None
    if options.efg_enhancement:
        for nucleus in nuclei:
            nucleus.efg = point_charge_efg(nucleus.r, options.efg_enhancement)
    return muspinsim_input(site["label"], nuclei, time_window(delta_per_us)), len(nuclei)


def add_fields(record: dict, output: Path, stem: str, options: FieldOptions, magnet: MagneticStructure | None = None,
               log=print) -> list[Path]:
    """Adds "fields" to every site and stationary point of `record`; returns the files written."""
    from .plots import field_distribution_png, polarisation_png
    from .spins import muspinsim_available, simulate
    from .table import write_csv

    structure = record_structure(record)
    output.mkdir(parents=True, exist_ok=True)
    run_spins = options.simulate and muspinsim_available()
    if options.simulate and not run_spins:
        log("[Fields] muspinsim is not installed: its input files are written, not run "
            "(pip install --no-binary muspinsim --no-build-isolation muspinsim)")
    files, curves = [], []
    sites = all_sites(record)
    for site in sites:
        entry = nuclear_entry(structure, site["frac"], options)
        if magnet is not None:
            entry.update(magnetic_entry(magnet, structure, site, options))
        made = spin_input(structure, site, options, entry["delta_zf_powder_per_us"])
        if made is not None:
            text, count = made
            path = output / f"{stem}_{site['label']}_muspinsim.in"
            path.write_text(text, encoding="utf-8")
            files.append(path)
            entry["muspinsim_input"] = str(path)
            entry["muspinsim_nuclei"] = count
            if run_spins:
                times, polarisation = simulate(text)
                curves.append((site["label"], times, polarisation, entry["delta_zf_powder_per_us"], count))
        site["fields"] = entry
        log(f"[Fields] {site['label']}: " + summary(entry))
    record["fields_settings"] = options.block()
    files.append(write_csv(output / f"{stem}_fields.csv", sites))
    for label, times, polarisation, delta, count in curves:
        path = polarisation_png(output / f"{stem}_{label}_zf.png", label, times, polarisation, delta, count)
        site_by_label(sites, label)["fields"]["zf_polarisation_png"] = str(path)
        files.append(path)
    if magnet is not None:
        files.append(field_distribution_png(output / f"{stem}_fields_B.png", sites))
    return files


def all_sites(record: dict) -> list[dict]:
    """Minima, then saddle points and maxima, then the sites given by hand."""
    return [*record["sites"], *(record.get("stationary_points") or []), *(record.get("hand_sites") or [])]


def hand_site(structure, frac, label: str) -> dict:
    """A site given by hand, with its symmetry-equivalent positions in the cell."""
    from pymatgen.symmetry.analyzer import SpacegroupAnalyzer

    frac = np.asarray(frac, dtype=float)
    equivalents: list[np.ndarray] = []
    for op in SpacegroupAnalyzer(structure).get_symmetry_operations(cartesian=False):
        image = op.operate(frac) % 1.0
        if not any(np.allclose(((image - e) + 0.5) % 1.0 - 0.5, 0, atol=1e-4) for e in equivalents):
            equivalents.append(image)
    return {"label": label, "kind": "by hand", "frac": frac.tolist(),
            "cart_angstrom": (frac @ structure.lattice.matrix).tolist(),
            "equivalent_frac": [e.tolist() for e in equivalents], "multiplicity": len(equivalents)}


def site_by_label(sites: list[dict], label: str) -> dict:
    return next(s for s in sites if s["label"] == label)


def summary(entry: dict) -> str:
    text = f"Δ(ZF, powder) = {entry['delta_zf_powder_per_us']:.3f} μs⁻¹"
    if "b_local_T" in entry:
        text += ", |B| = " + ", ".join(f"{b:.4f}" for b in entry["b_local_T"]) + " T"
    return text
