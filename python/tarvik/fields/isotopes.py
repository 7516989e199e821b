"""Nuclear spins, gyromagnetic ratios and quadrupole moments from soprano's
NMR table, natural abundances from periodictable.

An isotope that soprano's table does not list carries no nuclear spin (the
table holds every NMR-active stable isotope).
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import lru_cache

import scipy.constants as const


@dataclass(frozen=True)
class Isotope:
    element: str
    mass_number: int
    abundance: float  # fraction, 0..1
    spin: float  # I
    gamma: float  # rad s⁻¹ T⁻¹
    quadrupole_mb: float  # Q, millibarn

    @property
    def label(self) -> str:
        return f"{self.mass_number}{self.element}"


def muon_gamma() -> float:
    """The muon's gyromagnetic ratio, rad s⁻¹ T⁻¹ (CODATA, via scipy)."""
    moment = abs(const.physical_constants["muon mag. mom."][0])
    return 2.0 * moment / const.hbar


@lru_cache(maxsize=None)
def spin_isotopes(element: str) -> tuple[Isotope, ...]:
    """The naturally occurring isotopes of `element` with a nuclear spin, most abundant first."""
    import periodictable
    from soprano.data.nmr import nmr_gamma, nmr_quadrupole, nmr_spin

    try:
        entry = periodictable.elements.symbol(element)
    except ValueError:
        raise ValueError(f"unknown element {element!r}") from None
    found = []
    for isotope in entry:
        if isotope.abundance <= 0:
            continue
        try:
            spin = float(nmr_spin(element, isotope.isotope))
        except (RuntimeError, ValueError, KeyError):
            continue
        if spin > 0:
            found.append(Isotope(element, isotope.isotope, isotope.abundance / 100.0, spin,
                                 float(nmr_gamma(element, isotope.isotope)),
                                 float(nmr_quadrupole(element, isotope.isotope))))
    return tuple(sorted(found, key=lambda i: -i.abundance))


def spin_weight(element: str) -> float:
    """Σ over isotopes of abundance · γ² · I(I+1)/3, rad² s⁻² T⁻²: what one atom adds to a second moment."""
    return sum(i.abundance * i.gamma**2 * i.spin * (i.spin + 1) / 3.0 for i in spin_isotopes(element))
