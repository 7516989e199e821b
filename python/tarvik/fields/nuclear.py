"""The nuclear dipolar field distribution at a muon site: van Vleck second
moments and Kubo–Toyabe widths Δ in zero field and in a transverse field,
for a single crystal and for a powder, summed over every isotope.

Sums run over a sphere around the muon.  Its radius is the smallest for
which the continuum estimate of everything outside it, 4πρ/(3R³) with ρ the
spin weight per volume, changes Δ by less than `tolerance` (relative).

Quadrupolar reduction: the muon's charge sets up an electric field gradient
at its nearest nuclei, along the muon–nucleus bond.  When the quadrupolar
splitting beats the nuclear Zeeman and dipolar energies, a nucleus with
I > ½ is quantised along the bond.  The component of its spin along the
bond keeps its full mean square I(I+1)/3; a perpendicular component
survives only inside the degenerate m = ±½ doublet, with mean square
(2I+1)/8 (zero for integer I).  For such a nucleus the field covariance
changes from w(1 + 3r̂r̂)/r⁶ to [4·I(I+1)/3·r̂r̂ + (2I+1)/8·(1 - r̂r̂)]γ²/r⁶,
which lowers Δ (by about 10 % in copper).  Nuclei within
`quadrupolar_radius` are treated so; in a transverse field this holds for
fields small against the quadrupolar splitting.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import scipy.constants as const

from .isotopes import muon_gamma, spin_isotopes, spin_weight

DEFAULT_TOLERANCE = 1e-4


@dataclass
class NuclearWidths:
    """Δ in μs⁻¹ (Δ/γμ is the rms field per component)."""

    zf_tensor: np.ndarray  # 3x3 second-moment tensor of the zero-field distribution, μs⁻²
    tf_along: float  # transverse field along `direction`, single crystal
    zf_along: float  # zero-field width of the field component along `direction`
    zf_powder: float
    tf_powder: float  # high transverse field, powder average
    direction: np.ndarray  # unit vector, Cartesian
    radius: float  # Å, sphere of the sums
    quadrupolar_nuclei: int  # how many nuclei were treated as quantised along their bond


def _coupling() -> float:
    """(μ0/4π)² ħ² γμ², with r in Å: multiplies Σ γ² I(I+1)/3 / r⁶ into rad² s⁻²."""
    return (const.mu_0 / (4 * np.pi) * const.hbar * muon_gamma()) ** 2 * 1e60


def _reduced_weight(element: str) -> float:
    """Σ abundance · γ² · ⟨I⊥²⟩ for a nucleus quantised along its bond."""
    return sum(
        i.abundance * i.gamma**2 * ((2 * i.spin + 1) / 8 if (2 * i.spin) % 2 == 1 else 0.0)
        for i in spin_isotopes(element)
    )


def converged_radius(lattice: np.ndarray, symbols: list[str], s0: float, tolerance: float) -> float:
    """Smallest R whose continuum tail 4πρ/(3R³) changes Δ by less than `tolerance`.

    `s0` is Σ w/r⁶ over the nearest neighbours, a lower bound for the full sum.
    """
    density = sum(spin_weight(s) for s in symbols) / abs(np.linalg.det(lattice))
    # Δ ∝ sqrt(S): a relative change t in Δ is 2t in S.
    return float((4 * np.pi * density / (3 * 2 * tolerance * s0)) ** (1 / 3))


def nuclear_widths(
    lattice: np.ndarray,
    symbols: list[str],
    frac_coords: np.ndarray,
    muon_frac: np.ndarray,
    direction=(0.0, 0.0, 1.0),
    quadrupolar_radius: float = 0.0,
    tolerance: float = DEFAULT_TOLERANCE,
    radius: float | None = None,
) -> NuclearWidths:
    """Δ of the nuclear dipolar fields at a muon at `muon_frac` (fractional coordinates of `lattice`).

    `direction` (Cartesian) is the transverse field's direction and the
    component the single-crystal zero-field width is given for.  `radius`
    fixes the sphere (Å) instead of the convergence criterion.
    """
    from tarvik.lattice_sums import nuclear_sums

    lattice = np.asarray(lattice, dtype=float)
    positions = np.asarray(frac_coords, dtype=float) @ lattice
    centre = np.asarray(muon_frac, dtype=float) @ lattice
    weights = np.array([spin_weight(s) for s in symbols])
    n = np.asarray(direction, dtype=float)
    if n.shape != (3,) or not np.all(np.isfinite(n)) or not np.any(n):
        raise ValueError(f"direction must be a non-zero 3-vector, got {direction!r}")
    n = n / np.linalg.norm(n)
    if not weights.any():
        raise ValueError(f"no isotope of {sorted(set(symbols))} carries a nuclear spin")

    if radius is None:
        nearest = max(np.cbrt(abs(np.linalg.det(lattice))) * 2, 6.0)
        s0_near = nuclear_sums(lattice, positions, weights, centre, np.array([nearest]))[0][0]
        radius = max(nearest, converged_radius(lattice, symbols, s0_near, tolerance))
    s0, s2, s4 = (a[-1] for a in nuclear_sums(lattice, positions, weights, centre, np.array([radius])))

    zf = s0 * np.eye(3) + 3 * s2
    tf = 9 * np.einsum("abcd,a,b,c,d", s4, n, n, n, n) - 6 * n @ s2 @ n + s0
    tf_powder = 0.8 * s0
    quadrupolar = 0
    if quadrupolar_radius > 0:
        for r, symbol in neighbours(lattice, frac_coords, symbols, centre, quadrupolar_radius):
            if not any(i.spin > 0.5 for i in spin_isotopes(symbol)):
                continue
            quadrupolar += 1
            w, w_perp = spin_weight(symbol), _reduced_weight(symbol)
            d = np.linalg.norm(r)
            u = r / d
            full = w * (np.eye(3) + 3 * np.outer(u, u)) / d**6
            reduced = (4 * w * np.outer(u, u) + w_perp * (np.eye(3) - np.outer(u, u))) / d**6
            zf += reduced - full
            tf += n @ reduced @ n - w * (3 * (u @ n) ** 2 - 1) ** 2 / d**6
            tf_powder += np.trace(reduced) / 3 - 0.8 * w / d**6

    scale = _coupling() * 1e-12  # rad² s⁻² → μs⁻²
    zf_tensor = zf * scale
    return NuclearWidths(
        zf_tensor=zf_tensor,
        tf_along=float(np.sqrt(tf * scale)),
        zf_along=float(np.sqrt(n @ zf_tensor @ n)),
        zf_powder=float(np.sqrt(np.trace(zf_tensor) / 3)),
        tf_powder=float(np.sqrt(tf_powder * scale)),
        direction=n,
        radius=float(radius),
        quadrupolar_nuclei=quadrupolar,
    )


def neighbours(lattice, frac_coords, symbols, centre, cutoff):
    """(r, symbol) for every atom image within `cutoff` Å of `centre` (Cartesian), r = atom - centre, nearest first."""
    from pymatgen.core import Lattice

    found = Lattice(lattice).get_points_in_sphere(np.asarray(frac_coords, dtype=float), centre, cutoff)
    found = sorted((dist, tuple(f), int(index)) for f, dist, index, _ in found if dist > 0)
    return [(np.array(f) @ lattice - centre, symbols[index]) for _, f, index in found]
