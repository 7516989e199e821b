"""The DFT step's settings template, and the numbers it derives for a given crystal."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .pseudo import DEBIAN_PSEUDO_DIR, Pseudo

# Used when no pseudopotential of the crystal suggests a cut-off (Debian's
# older files leave the suggestion at zero).
FALLBACK_ECUTWFC_RY = 30.0
# ecutrho / ecutwfc: 4 suffices for norm-conserving files; ultrasoft and PAW
# augmentation charges need a denser grid.
DUAL_NORM_CONSERVING = 4.0
DUAL_ULTRASOFT = 8.0


@dataclass
class DFTSettings:
    """One pw.x self-consistent run and the pp.x post-processing that follows it.

    Every crystal of a batch gets the same template; only the numbers that
    depend on the crystal (cut-offs from its pseudopotentials, the k-point
    grid from its reciprocal lattice) are derived per crystal.
    """

    ecutwfc: float | None = None  # Ry; None: the largest suggestion among the crystal's pseudopotentials
    ecutrho: float | None = None  # Ry; None: max(suggestion, dual × ecutwfc)
    kspacing: float = 0.3  # Å⁻¹, largest distance between k-points, 2π included
    occupations: str = "smearing"  # "smearing" suits metals and costs insulators nothing; or "fixed"
    smearing: str = "mv"  # Marzari–Vanderbilt cold smearing
    degauss: float = 0.02  # Ry
    conv_thr: float = 1e-8  # Ry, total energy per cell
    mixing_beta: float = 0.4
    electron_maxstep: int = 100
    pseudo_dirs: list[Path] = field(default_factory=list)  # searched before Debian's folder
    pseudopotentials: dict[str, str] = field(default_factory=dict)  # element -> file name, wins over the choice
    primitive: bool = True  # compute on the primitive cell of the structure given
    potential: bool = False  # also write the electrostatic potential (pp.x plot_num 11), and predict on it
    mpi_ranks: int = 1
    pw_command: str = "pw.x"
    pp_command: str = "pp.x"
    mpirun_command: str = "mpirun"

    def folders(self) -> list[Path]:
        return [Path(p).expanduser() for p in self.pseudo_dirs] + [DEBIAN_PSEUDO_DIR]

    def cutoffs(self, pseudos: list[Pseudo]) -> tuple[float, float]:
        """(ecutwfc, ecutrho) in Ry for these pseudopotentials."""
        suggested_wfc = max((p.wfc_cutoff_ry for p in pseudos), default=0.0)
        wfc = self.ecutwfc or (suggested_wfc if suggested_wfc > 0 else FALLBACK_ECUTWFC_RY)
        if self.ecutrho:
            return wfc, self.ecutrho
        dual = DUAL_ULTRASOFT if any(p.ultrasoft for p in pseudos) else DUAL_NORM_CONSERVING
        return wfc, max(dual * wfc, max((p.rho_cutoff_ry for p in pseudos), default=0.0))

    def kpoint_grid(self, lattice: np.ndarray) -> tuple[int, int, int]:
        """Monkhorst–Pack divisions so that neighbouring k-points are at most kspacing apart."""
        if not self.kspacing > 0:
            raise ValueError(f"kspacing must be a positive length in Å⁻¹, got {self.kspacing!r}")
        reciprocal = 2 * math.pi * np.linalg.inv(np.asarray(lattice, dtype=float)).T
        return tuple(max(1, math.ceil(np.linalg.norm(b) / self.kspacing - 1e-9)) for b in reciprocal)
