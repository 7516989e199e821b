"""From relaxed positions to ranked, symmetry-distinct muon sites."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

# Muon mass in atomic mass units (CODATA 2018: m_mu / m_u).
MUON_MASS_U = 0.1134289259
HBAR_EV_S = 6.582119569e-16
EV_TO_J = 1.602176634e-19
U_TO_KG = 1.66053906660e-27
BOLTZMANN_EV_K = 8.617333262e-5


def nearest_atom_distance(cart: np.ndarray, crystal) -> float:
    """Distance to the nearest atom, the periodic images of the record included."""
    return float(np.min(np.linalg.norm(crystal.positions - cart, axis=1)))


def distances_by_element(cart: np.ndarray, crystal) -> dict[str, float]:
    """Nearest distance to each element, in the order the elements first appear."""
    distance = np.linalg.norm(crystal.positions - cart, axis=1)
    result = {}
    for symbol in dict.fromkeys(crystal.symbols[: crystal.n_atoms_unit].tolist()):
        result[symbol] = round(float(np.min(distance[crystal.symbols == symbol])), 6)
    return result


def zero_point_energy(hessian: np.ndarray) -> tuple[float, int]:
    """Harmonic zero-point energy of the muon (eV) and the number of soft modes.

    Modes with a non-positive curvature have no harmonic frequency; they are
    left out of the sum and counted, so a saddle point is visible as such.
    """
    curvatures = np.linalg.eigvalsh(0.5 * (hessian + hessian.T))  # eV/Å²
    stiff = curvatures[curvatures > 0]
    omega = np.sqrt(stiff * EV_TO_J * 1e20 / (MUON_MASS_U * U_TO_KG))  # rad/s
    return float(np.sum(0.5 * HBAR_EV_S * omega)), int(np.sum(curvatures <= 0))


def boltzmann_percent(energies: np.ndarray, multiplicities: np.ndarray, temperature: float) -> np.ndarray:
    """Occupation of each site in percent, weighted by its multiplicity."""
    weights = multiplicities * np.exp(-(energies - np.min(energies)) / (BOLTZMANN_EV_K * temperature))
    return 100.0 * weights / np.sum(weights)


@dataclass
class SiteGroup:
    """Relaxed positions that the space group maps onto each other."""

    frac: np.ndarray
    energy: float
    members: list = field(default_factory=list)


def group_equivalent(relaxed: list[tuple[np.ndarray, float]], engine, tol: float) -> list[SiteGroup]:
    """Symmetry-distinct sites, lowest energy first; each keeps its lowest member."""
    groups: list[SiteGroup] = []
    for frac, energy in sorted(relaxed, key=lambda item: item[1]):
        for group in groups:
            if engine.are_equivalent(frac, group.frac, tol):
                group.members.append(frac)
                break
        else:
            groups.append(SiteGroup(frac, energy, [frac]))
    for group in groups:
        group.frac = engine.get_canonical_representative(group.frac)
    return groups
