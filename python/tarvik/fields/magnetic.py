"""Local magnetic field at a muon in an ordered magnet.

B = B_dip + B_L + B_c, each in tesla:
  B_dip  the dipolar sum over the moments inside a Lorentz sphere around the
         muon, at radius R; converged when every sphere from 0.8 R up to R
         gives the same field to `tolerance` (default 10⁻⁴ T).  R starts at
         100 Å and grows by half until that holds (at most 400 Å);
  B_L    the Lorentz field μ0 M / 3 of the magnetisation M outside the sphere
         (zero unless the structure has a net moment, k = 0);
  B_c    the Fermi contact field ⅔ μ0 A Σ W_i m_i, with A the contact coupling
         (Å⁻³) and W_i ∝ 1/r_i³ normalised over the muon's nearest shell of
         magnetic atoms (the weights muesr uses).

Moments are given as Fourier components with one propagation vector k:
atom j in the cell at lattice translation n carries
m = Re[(re_j + i im_j) exp(-2πi k·n)] (muesr's convention).  Muons in cells that the
moments tell apart are distinct copies of a site; every copy is evaluated.
The field at a copy in cell n depends on n only through the phase 2πk·n:
for a commensurate k every cell of one period is taken, for an
incommensurate one INCOMMENSURATE_CELLS cells along an axis whose component
of k is irrational, whose phases fill the circle evenly.
"""

from __future__ import annotations

from dataclasses import dataclass
from fractions import Fraction
from itertools import product
from pathlib import Path

import numpy as np
import scipy.constants as const

DEFAULT_RADIUS = 100.0  # Å
MAX_RADIUS = 400.0  # Å
DEFAULT_TOLERANCE = 1e-4  # T
# μ0/4π · μB / Å³ in tesla: a moment of 1 μB at 1 Å.
DIPOLE_T = const.mu_0 / (4 * np.pi) * const.physical_constants["Bohr magneton"][0] * 1e30
# How far a denominator of k may go before k counts as incommensurate.
MAX_PERIOD = 48
INCOMMENSURATE_CELLS = 64


@dataclass
class MagneticStructure:
    lattice: np.ndarray  # rows, Å
    symbols: list[str]
    frac_coords: np.ndarray  # (n, 3)
    moments_re: np.ndarray  # (n, 3) Cartesian, μB
    moments_im: np.ndarray  # (n, 3) Cartesian, μB
    k: np.ndarray  # reciprocal-lattice units

    @classmethod
    def from_moments(cls, lattice, symbols, frac_coords, moments, k=(0.0, 0.0, 0.0)) -> "MagneticStructure":
        """`moments`: one Cartesian row (μB) per atom, complex for a Fourier component."""
        moments = np.asarray(moments, dtype=complex)
        frac_coords = np.asarray(frac_coords, dtype=float)
        if moments.shape != frac_coords.shape:
            raise ValueError(f"moments need one (mx, my, mz) row per atom: {len(frac_coords)} atoms, "
                             f"moments of shape {moments.shape}")
        return cls(np.asarray(lattice, dtype=float), list(symbols), frac_coords, moments.real.copy(),
                   moments.imag.copy(), np.asarray(k, dtype=float))

    @classmethod
    def from_mcif(cls, path: Path) -> "MagneticStructure":
        """The moments of a magCIF file (via pymatgen), in its magnetic cell (k = 0)."""
        from pymatgen.core import Structure

        structure = Structure.from_file(str(path))
        if "magmom" not in structure.site_properties:
            raise ValueError(f"{path} carries no magnetic moments")
        moments = np.array([np.asarray(getattr(m, "moment", m), dtype=float) for m in
                            structure.site_properties["magmom"]])
        if moments.shape != (len(structure), 3):
            raise ValueError(f"{path}: expected a moment vector per atom, got shape {moments.shape}")
        return cls.from_moments(structure.lattice.matrix, [s.specie.symbol for s in structure],
                                structure.frac_coords, moments)

    @property
    def structure(self):
        from pymatgen.core import Structure

        return Structure(self.lattice, self.symbols, self.frac_coords)

    def translations(self) -> np.ndarray:
        """Lattice translations whose copies of a muon see every field the moments make (see above)."""
        period = []
        for axis, component in enumerate(self.k):
            fraction = Fraction(float(component)).limit_denominator(MAX_PERIOD)
            if abs(float(fraction) - component) > 1e-9:
                cells = np.zeros((INCOMMENSURATE_CELLS, 3))
                cells[:, axis] = np.arange(INCOMMENSURATE_CELLS)
                return cells
            period.append(fraction.denominator)
        return np.array(list(product(*(range(p) for p in period))), dtype=float)

    def magnetisation(self) -> np.ndarray:
        """Net moment per volume, A/m (zero for any k ≢ 0)."""
        if np.any(np.abs(self.k - np.round(self.k)) > 1e-12):
            return np.zeros(3)
        m = self.moments_re
        volume = abs(np.linalg.det(self.lattice)) * 1e-30
        return m.sum(axis=0) * const.physical_constants["Bohr magneton"][0] / volume


@dataclass
class LocalField:
    """The field at one copy of a muon site, tesla."""

    frac: np.ndarray  # in the magnetic structure's cell
    dipolar: np.ndarray
    lorentz: np.ndarray
    contact: np.ndarray
    spread: float  # largest change of B_dip over spheres from 0.8 R to R, T
    radius: float  # R, Å

    @property
    def total(self) -> np.ndarray:
        return self.dipolar + self.lorentz + self.contact


def radii_for(radius: float) -> np.ndarray:
    return np.linspace(0.8 * radius, radius, 21)


def local_field(magnet: MagneticStructure, muon_frac, radius: float | None = None,
                contact_coupling: float = 0.0, tolerance: float = DEFAULT_TOLERANCE) -> LocalField:
    """B at `muon_frac` (fractional coordinates of the magnetic cell).

    A given `radius` (Å) fixes the Lorentz sphere; by default it grows until converged.
    """
    from tarvik.lattice_sums import dipolar_sums

    muon_frac = np.asarray(muon_frac, dtype=float)
    centre = muon_frac @ magnet.lattice
    positions = magnet.frac_coords @ magnet.lattice
    size = DEFAULT_RADIUS if radius is None else radius
    while True:
        sums = dipolar_sums(magnet.lattice, positions, magnet.moments_re, magnet.moments_im, magnet.k,
                            centre, np.linspace(0.8 * size, size, 21)) * DIPOLE_T
        spread = float(np.max(np.ptp(sums, axis=0)))
        if radius is not None or spread <= tolerance or size >= MAX_RADIUS:
            break
        size = min(1.5 * size, MAX_RADIUS)
    lorentz = const.mu_0 * magnet.magnetisation() / 3
    contact = 2 / 3 * const.mu_0 * contact_coupling * 1e30 * _contact_moment(magnet, centre) \
        * const.physical_constants["Bohr magneton"][0]
    return LocalField(muon_frac, sums[-1], lorentz, contact, spread, float(size))


def _contact_moment(magnet: MagneticStructure, centre: np.ndarray, shell_tol: float = 1e-3) -> np.ndarray:
    """Σ W_i m_i over the nearest shell of magnetic atoms, W ∝ 1/r³ (μB)."""
    from pymatgen.core import Lattice

    magnetic = np.flatnonzero(np.any(magnet.moments_re != 0, axis=1) | np.any(magnet.moments_im != 0, axis=1))
    if not len(magnetic):
        return np.zeros(3)
    reach = 2 * np.cbrt(abs(np.linalg.det(magnet.lattice))) + 5.0
    found = Lattice(magnet.lattice).get_points_in_sphere(magnet.frac_coords[magnetic], centre, reach)
    # Each found point's fractional coordinates are n + x_j.
    found = [(dist, magnetic[index], np.round(f - magnet.frac_coords[magnetic[index]]))
             for f, dist, index, _ in found if dist > 0]
    nearest = min(d for d, _, _ in found)
    shell = [(d, j, f) for d, j, f in found if d <= nearest + shell_tol]
    weights = np.array([d**-3 for d, _, _ in shell])
    weights /= weights.sum()
    moments = []
    for _, j, cell in shell:
        phase = 2 * np.pi * magnet.k @ cell
        moments.append(magnet.moments_re[j] * np.cos(phase) + magnet.moments_im[j] * np.sin(phase))
    return weights @ np.array(moments)


def site_copies(magnet: MagneticStructure, equivalent_fracs) -> np.ndarray:
    """Every position of the site's copies over one period of the moments (magnetic-cell fractions)."""
    shifts = magnet.translations()
    fracs = np.asarray(equivalent_fracs, dtype=float) % 1.0
    return (fracs[:, None, :] + shifts[None, :, :]).reshape(-1, 3)


@dataclass
class FieldGroup:
    """Copies of a site that feel the same field."""

    field: LocalField
    count: int
    fraction: float


def distinct_fields(fields: list[LocalField], tol: float = DEFAULT_TOLERANCE) -> list[FieldGroup]:
    """Groups copies by their total field vector (to `tol` T), largest |B| first."""
    groups: list[list[LocalField]] = []
    for f in fields:
        for group in groups:
            if np.max(np.abs(group[0].total - f.total)) <= tol:
                group.append(f)
                break
        else:
            groups.append([f])
    out = [FieldGroup(g[0], len(g), len(g) / len(fields)) for g in groups]
    return sorted(out, key=lambda g: -np.linalg.norm(g.field.total))


def powder_distribution(groups: list[FieldGroup], tol: float = DEFAULT_TOLERANCE) -> list[tuple[float, float]]:
    """(|B| in T, fraction of muons) for a powder in zero field: |B| does not depend on the grain's orientation."""
    merged: list[list[float]] = []
    for g in groups:
        b = float(np.linalg.norm(g.field.total))
        for entry in merged:
            if abs(entry[0] - b) <= tol:
                entry[1] += g.fraction
                break
        else:
            merged.append([b, g.fraction])
    return [(b, w) for b, w in merged]


def muon_fracs_in(magnet: MagneticStructure, structure, fracs) -> np.ndarray:
    """Fractional coordinates in the magnetic cell of positions given in `structure`'s cell.

    The same cell is taken as it is; otherwise pymatgen's StructureMatcher
    finds the supercell and origin shift that carry one onto the other.
    """
    fracs = np.asarray(fracs, dtype=float)
    if np.allclose(structure.lattice.matrix, magnet.lattice, atol=1e-4) and \
            len(structure) == len(magnet.symbols):
        return fracs
    from pymatgen.analysis.structure_matcher import ElementComparator, StructureMatcher

    matcher = StructureMatcher(primitive_cell=False, attempt_supercell=True, scale=False,
                               comparator=ElementComparator())
    found = matcher.get_transformation(magnet.structure, structure)
    if found is None:
        raise ValueError("the magnetic structure does not match the run's crystal structure "
                         f"({magnet.structure.composition.reduced_formula} vs {structure.composition.reduced_formula})")
    supercell, shift, _ = found
    supercell = np.asarray(supercell, dtype=float)
    # Every image of each position inside the magnetic cell.
    n = int(round(abs(np.linalg.det(supercell))))
    reach = int(np.ceil(np.max(np.abs(supercell)))) + 1
    images = np.array(list(product(range(-reach, reach + 1), repeat=3)), dtype=float)
    out = []
    for f in fracs:
        found: list[np.ndarray] = []
        for candidate in ((f + images) @ np.linalg.inv(supercell) + shift) % 1.0:
            if not any(np.allclose((candidate - g + 0.5) % 1.0 - 0.5, 0, atol=1e-6) for g in found):
                found.append(candidate)
        if len(found) != n:
            raise ValueError(f"mapping {f.tolist()} into the magnetic cell found {len(found)} images, not {n}")
        out.extend(found)
    return np.array(out)
