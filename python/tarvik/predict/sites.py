"""From relaxed positions to ranked, symmetry-distinct muon sites."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from .geometry import periodic_distance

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


CONFIDENCE_FORMULA = "p_i = 100 % · m_i exp(-(E_i - E_min)/k_B T) / Σ_j m_j exp(-(E_j - E_min)/k_B T), " \
    "over the minima only; m = multiplicity per cell, E = energy (or E + ZPE when ranked so)"
ZPE_FORMULA = "ZPE = Σ_k ħω_k/2, ω_k = sqrt(λ_k/m_μ) over the eigenvalues λ_k of the site-symmetric Hessian; " \
    "minima only (m_μ = 0.1134289259 u)"


def boltzmann_percent(energies: np.ndarray, multiplicities: np.ndarray, temperature: float) -> np.ndarray:
    """Occupation of each site in percent, weighted by its multiplicity (CONFIDENCE_FORMULA)."""
    weights = multiplicities * np.exp(-(energies - np.min(energies)) / (BOLTZMANN_EV_K * temperature))
    return 100.0 * weights / np.sum(weights)


@dataclass
class SiteGroup:
    """Stationary points that the space group maps onto each other."""

    point: object  # the lowest member, a relaxation.Relaxed
    members: list = field(default_factory=list)


def group_equivalent(points: list, engine, lattice: np.ndarray, merge_distance: float) -> list[SiteGroup]:
    """Symmetry-distinct sites, lowest energy first; each keeps its lowest member.

    Two points are one site when some symmetry image of one lies within
    ``merge_distance`` Å of the other.
    """
    groups: list[SiteGroup] = []
    for point in sorted(points, key=lambda p: p.energy):
        for group in groups:
            images = np.array(engine.get_all_equivalents(group.point.frac))
            if np.min(periodic_distance(images, point.frac, lattice)) < merge_distance:
                group.members.append(point)
                break
        else:
            groups.append(SiteGroup(point, [point]))
    return groups
