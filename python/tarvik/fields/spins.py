"""muspinsim input files for a muon and its nearest nuclei, and, where
muspinsim is installed (an optional extra), their zero-field polarisation.

Each nucleus is its element's most abundant isotope with a nuclear spin;
the nearest ones are taken until the spin system's Hilbert space would pass
`max_dimension`.  A quadrupolar term is written for every nucleus with
I > ½ for which an electric field gradient is given.
"""

from __future__ import annotations

import io
from dataclasses import dataclass

import numpy as np

from .isotopes import spin_isotopes

DEFAULT_MAX_DIMENSION = 256
DEFAULT_TIMES = (0.0, 20.0, 151)  # μs: first, last, count


@dataclass
class Nucleus:
    isotope: str  # e.g. "63Cu"
    spin: float
    r: np.ndarray  # from the muon, Cartesian Å
    efg: np.ndarray | None = None  # 3x3, atomic units (Hartree / (e a0²))


def nearest_nuclei(neighbours, max_dimension: int = DEFAULT_MAX_DIMENSION, shell_tol: float = 0.01) -> list[Nucleus]:
    """The nearest nuclei with a spin, from (r, symbol) pairs sorted by distance.

    Whole shells (distances within `shell_tol` Å) are taken while the spin
    system stays within `max_dimension` states; when the first shell alone is
    too large, as many of it as fit.
    """
    shells: list[list[Nucleus]] = []
    for r, symbol in neighbours:
        isotopes = spin_isotopes(symbol)
        if not isotopes:
            continue
        nucleus = Nucleus(isotopes[0].label, isotopes[0].spin, np.asarray(r, dtype=float))
        if shells and abs(np.linalg.norm(r) - np.linalg.norm(shells[-1][0].r)) <= shell_tol:
            shells[-1].append(nucleus)
        else:
            shells.append([nucleus])
    chosen, dimension = [], 2
    for shell in shells:
        for nucleus in shell:
            grown = dimension * int(round(2 * nucleus.spin + 1))
            if grown > max_dimension:
                return chosen
            if nucleus is shell[0] and chosen and _dimension_of(shell) * dimension > max_dimension:
                return chosen
            dimension = grown
            chosen.append(nucleus)
    return chosen


def _dimension_of(nuclei: list[Nucleus]) -> int:
    return int(np.prod([round(2 * n.spin + 1) for n in nuclei]))


def muspinsim_input(name: str, nuclei: list[Nucleus], times=DEFAULT_TIMES, orientations: int = 64) -> str:
    """A zero-field powder simulation of the muon and `nuclei` as muspinsim reads it."""
    first, last, count = times
    lines = [
        "name", f"    {name}",
        "spins", "    mu " + " ".join(n.isotope for n in nuclei),
        "experiment", "    zero_field",
        "time", f"    range({first:g}, {last:g}, {int(count)})",
        "orientation", f"    zcw({int(orientations)})",
    ]
    for index, nucleus in enumerate(nuclei, start=2):
        lines += [f"dipolar 1 {index}", "    " + " ".join(f"{x:.6f}" for x in nucleus.r)]
    for index, nucleus in enumerate(nuclei, start=2):
        if nucleus.efg is not None and nucleus.spin > 0.5:
            lines.append(f"quadrupolar {index}")
            lines += ["    " + " ".join(f"{x:.8e}" for x in row) for row in np.asarray(nucleus.efg)]
    return "\n".join(lines) + "\n"


def point_charge_efg(r: np.ndarray, enhancement: float) -> np.ndarray:
    """EFG at a nucleus `r` Å from the muon's unit charge, times `enhancement`, atomic units.

    The bare point charge gives (3r̂r̂ - 1)/r³ (r in bohr); screening and
    Sternheimer antishielding scale it, which `enhancement` stands for.
    """
    import scipy.constants as const

    bohr = const.physical_constants["Bohr radius"][0] * 1e10
    d = np.linalg.norm(r)
    u = r / d
    return enhancement * (3 * np.outer(u, u) - np.eye(3)) / (d / bohr) ** 3


def muspinsim_available() -> bool:
    try:
        import muspinsim  # noqa: F401
    except ImportError:
        return False
    return True


class _ScipyPauli:
    """A Pauli matrix whose .data is a scipy sparse matrix, as qutip 4 gave it."""

    def __init__(self, qobj):
        self.data = qobj.data.as_scipy()


def _adapt_muspinsim() -> None:
    """muspinsim 2.3 was written for numpy 1 and qutip 4; two of its calls need their old forms."""
    import muspinsim.spinsys as spinsys

    if not hasattr(np, "in1d"):
        # numpy 2.4 removed in1d in favour of isin.
        np.in1d = np.isin
    pauli = spinsys.sigmax()
    if not hasattr(pauli.data, "toarray") and hasattr(pauli.data, "as_scipy"):
        import qutip

        spinsys.sigmax = lambda: _ScipyPauli(qutip.sigmax())
        spinsys.sigmay = lambda: _ScipyPauli(qutip.sigmay())
        spinsys.sigmaz = lambda: _ScipyPauli(qutip.sigmaz())


def simulate(text: str) -> tuple[np.ndarray, np.ndarray]:
    """(times in μs, polarisation) of a muspinsim input; needs the optional muspinsim."""
    try:
        from muspinsim.experiment import ExperimentRunner
        from muspinsim.input import MuSpinInput
    except ImportError:
        raise RuntimeError("muspinsim is not installed; install the optional extra with "
                           "'pip install --no-binary muspinsim --no-build-isolation muspinsim'") from None
    _adapt_muspinsim()
    runner = ExperimentRunner(MuSpinInput(io.StringIO(text)), {})
    values = np.asarray(runner.run(), dtype=float)
    times = np.asarray(runner.config.x_axis_values, dtype=float)
    # muspinsim gives the asymmetry of a muon polarised along x: half the polarisation.
    return times, 2 * values
