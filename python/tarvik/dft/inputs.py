"""Input files of pw.x and pp.x for one crystal."""

from __future__ import annotations

from pymatgen.io.pwscf import PWInput

from .pseudo import Pseudo
from .settings import DFTSettings

PREFIX = "crystal"
SCRATCH = "./qe-scratch"

# What pp.x writes for each cube: plot_num 0 is the valence charge density,
# 11 the bare local pseudopotential plus the Hartree potential, the
# electrostatic part a positive point charge feels.
PLOT_NUMS = {"density": 0, "potential": 11}


def pw_input(structure, pseudos: dict[str, Pseudo], settings: DFTSettings, pseudo_dir: str) -> str:
    """pw.x's self-consistent run; the pseudopotentials are read by file name from pseudo_dir."""
    ecutwfc, ecutrho = settings.cutoffs(list(pseudos.values()))
    system = {"ecutwfc": ecutwfc, "ecutrho": ecutrho, "occupations": settings.occupations}
    if settings.occupations == "smearing":
        system |= {"smearing": settings.smearing, "degauss": settings.degauss}
    text = PWInput(
        structure,
        pseudo={el: p.path.name for el, p in pseudos.items()},
        control={"calculation": "scf", "prefix": PREFIX, "outdir": SCRATCH, "pseudo_dir": pseudo_dir},
        system=system,
        electrons={"conv_thr": settings.conv_thr, "mixing_beta": settings.mixing_beta,
                   "electron_maxstep": settings.electron_maxstep},
        kpoints_grid=settings.kpoint_grid(structure.lattice.matrix),
        kpoints_shift=(0, 0, 0),
    )
    return str(text) + "\n"


def pp_input(quantity: str, cube_name: str) -> str:
    return (
        "&INPUTPP\n"
        f"  prefix = '{PREFIX}'\n  outdir = '{SCRATCH}'\n"
        f"  filplot = '{quantity}.dat'\n  plot_num = {PLOT_NUMS[quantity]}\n/\n"
        "&PLOT\n"
        "  iflag = 3\n  output_format = 6\n"
        f"  fileout = '{cube_name}'\n  nfile = 1\n  filepp(1) = '{quantity}.dat'\n  weight(1) = 1.0\n/\n"
    )
