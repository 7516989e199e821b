"""One site as the run record, the console and the files give it."""

from __future__ import annotations

import numpy as np

from .sites import distances_by_element, zero_point_energy
from .wyckoff import standard_representative, wyckoff_of

KINDS = ("minimum", "saddle", "maximum")


def kind_of(hessian: np.ndarray) -> tuple[str, int]:
    """('minimum' | 'saddle' | 'maximum', number of directions along which the energy falls)."""
    falling = int(np.sum(np.linalg.eigvalsh(0.5 * (hessian + hessian.T)) < 0))
    return ("minimum" if falling == 0 else "maximum" if falling == 3 else "saddle"), falling


def site_record(group, engine, structure, crystal, symprec: float) -> dict:
    """Everything about one group of equivalent stationary points but its rank, label and confidence."""
    point = group.point
    kind, falling = kind_of(point.hessian)
    equivalents = np.array(engine.get_all_equivalents(point.frac))
    frac = standard_representative(equivalents)
    cart = frac @ structure.lattice.matrix
    zpe = zero_point_energy(point.hessian)[0] if kind == "minimum" else None
    formula_units = len(structure) / structure.composition.get_reduced_composition_and_factor()[0].num_atoms
    return {
        "rank": None,
        "label": None,
        "kind": kind,
        "saddle_index": falling,
        "frac": frac.tolist(),
        "cart_angstrom": cart.tolist(),
        "equivalent_frac": np.mod(equivalents, 1.0).tolist(),
        **wyckoff_of(structure, equivalents, symprec),
        "multiplicity": len(equivalents),
        "multiplicity_per_formula_unit": len(equivalents) / formula_units,
        "starts": len(group.members),
        "energy_eV": point.energy,
        "relative_energy_eV": None,
        "zpe_eV": zpe,
        "confidence_percent": None,
        "gradient_eV_per_angstrom": float(np.linalg.norm(point.gradient)),
        "nearest_distances_angstrom": distances_by_element(cart, crystal),
    }
