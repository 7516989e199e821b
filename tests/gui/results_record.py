"""A run record of fcc copper written out by hand, as `tarvik predict` records a run."""

from __future__ import annotations

import numpy as np

A = 1.807140167  # half the cubic lattice constant, Å
LATTICE = [[-A, 0.0, A], [0.0, A, A], [-A, A, 0.0]]


def _site(rank, label, kind, frac, equivalents, energy, **extra):
    cart = (np.array(frac) @ np.array(LATTICE)).tolist()
    site = {
        "rank": rank, "label": label, "kind": kind, "saddle_index": 0 if kind == "minimum" else 3,
        "frac": frac, "cart_angstrom": cart, "equivalent_frac": equivalents,
        "multiplicity": len(equivalents), "multiplicity_conventional": 4 * len(equivalents),
        "multiplicity_per_formula_unit": float(len(equivalents)), "starts": 3,
        "energy_eV": energy, "relative_energy_eV": energy + 4.2, "gradient_eV_per_angstrom": 1e-6,
    }
    site.update(extra)
    return site


def copper_record(fields: bool = False) -> dict:
    octahedral = _site(
        1, "Mu1", "minimum", [0.5, 0.5, 0.5], [[0.5, 0.5, 0.5]], -4.2, wyckoff="4b", site_symmetry="m-3m",
        zpe_eV=0.42, confidence_percent=100.0, nearest_distances_angstrom={"Cu": 1.807},
    )
    tetrahedral = _site(
        2, "Mu2", "maximum", [0.25, 0.25, 0.25], [[0.25, 0.25, 0.25], [0.75, 0.75, 0.75]], -2.5,
        wyckoff="8c", site_symmetry="-43m", zpe_eV=None, confidence_percent=None,
        nearest_distances_angstrom={"Cu": 1.565},
    )
    if fields:
        octahedral["fields"] = {"delta_zf_powder_per_us": 0.386, "b_local_T": [0.0]}
    return {
        "tarvik_version": "0", "date": "2026-01-01T00:00:00", "command": ["tarvik", "predict"],
        "inputs": [], "settings": {}, "model": {"name": "potential grid"},
        "structure": {
            "formula": "Cu1", "spacegroup": "Fm-3m", "spacegroup_number": 225, "lattice_angstrom": LATTICE,
            "species": ["Cu"], "frac_coords": [[0.0, 0.0, 0.0]],
        },
        "sites": [octahedral], "stationary_points": [tetrahedral], "files": [], "formulas": {},
        "extra key": "a reader ignores keys it does not know",
    }
