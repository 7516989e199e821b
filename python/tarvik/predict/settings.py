"""Every setting of a prediction run: its default, unit and meaning, in one table.

The command line, the parameter file and the run record are all built from
``SETTINGS``, so a key of one is always a key of the others.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, fields
from pathlib import Path

UNIT_ALIASES = "eV (electronvolt), Ry (rydberg), Ha (hartree, au, a.u.)"
RANKINGS = ("energy", "energy+zpe")
GRID_HOLDS = ("electron", "muon")
# Default closest approach to an atom, Å, by energy model: see min_distance.
MIN_DISTANCE = {"uep": 0.5, "potential grid": 1.0}


def _meta(unit: str | None, help: str) -> dict:
    return {"unit": unit, "help": help}


@dataclass
class Settings:
    structure: Path | None = field(default=None, metadata=_meta(None, "CIF, POSCAR or cube file of the DFT cell"))
    grid: Path | None = field(
        default=None,
        metadata=_meta(None, "potential grid on the structure's cell: .cube/.cub (its header is checked "
                       "against the structure) or .npy/.npz (values only: the cell is the structure's)"),
    )
    output: Path = field(default=Path("tarvik-output"), metadata=_meta(None, "output folder"))
    units: str = field(default="Ry", metadata=_meta(None, f"energy unit of the grid values: {UNIT_ALIASES}"))
    grid_holds: str = field(
        default="electron",
        metadata=_meta(None, "'electron': the grid is the electron's potential energy, as pp.x writes it, "
                       "and the muon feels its negative; 'muon': the grid already is the muon's energy"),
    )
    grid_spacing: float = field(
        default=0.48, metadata=_meta("Å", "spacing of the scan for start points, the same in any cell of the crystal"),
    )
    grid_res: int | None = field(
        default=None, metadata=_meta(None, "scan points per cell axis instead of --grid-spacing"),
    )
    min_distance: float | None = field(
        default=None,
        metadata=_meta("Å", "skip starts and drop sites closer than this to an atom (default: 0.5 Å with "
                       "--density, whose Coulombic ions repel the muon and which keeps O–μ and F–μ sites at "
                       "1.0–1.2 Å; 1.0 Å with --grid, whose pseudopotential cores make false minima near atoms)"),
    )
    merge_distance: float = field(
        default=0.1, metadata=_meta("Å", "relaxed positions closer than this (after symmetry) are one site"),
    )
    temperature: float = field(default=300.0, metadata=_meta("K", "temperature of the Boltzmann confidence"))
    max_iter: int = field(default=100, metadata=_meta(None, "relaxation iterations per start"))
    symprec: float = field(
        default=0.01, metadata=_meta("Å", "tolerance at which the structure is symmetrised before the run"),
    )
    rank_by: str = field(
        default="energy", metadata=_meta(None, "order of the sites: 'energy' (E) or 'energy+zpe' (E + ZPE)"),
    )
    supercell: int | None = field(
        default=None, metadata=_meta(None, "also write each site's muon alone in an N×N×N supercell, as CIF and "
                                     "POSCAR, ready for a DFT relaxation"),
    )
    min_image_distance: float | None = field(
        default=None, metadata=_meta("Å", "as --supercell, in the smallest supercell that keeps the muon this far "
                                     "from its periodic images"),
    )
    density: Path | None = field(
        default=None, metadata=_meta(None, "valence-electron density of the DFT run, for the unperturbed "
                                     "electrostatic potential (UEP) instead of --grid: Gaussian cube (pp.x "
                                     "plot_num=0), VASP CHGCAR or CASTEP .den_fmt"),
    )
    zval: dict[str, float] | None = field(
        default=None, metadata=_meta("e", "valence charge of each element's pseudopotential, e.g. Cu=11 or Li=3,F=7"),
    )
    pseudo_dir: Path | None = field(
        default=None, metadata=_meta(None, "folder of the pseudopotentials, to read the valence charges from"),
    )
    gaussian_width: float = field(
        default=0.2, metadata=_meta("Å", "standard deviation of the Gaussian charge that stands for each ion"),
    )
    density_units: str = field(
        default="e/bohr^3", metadata=_meta(None, "unit of a density cube's values: e/bohr^3 (pp.x, Gaussian) "
                                           "or e/A^3"),
    )

    def __post_init__(self):
        if self.min_distance is None:
            self.min_distance = MIN_DISTANCE["uep" if self.density is not None else "potential grid"]

    @property
    def sign(self) -> float:
        """-1 turns the electron's potential energy into the muon's; +1 keeps a muon grid as it is."""
        return -1.0 if self.grid_holds == "electron" else 1.0


SETTINGS = {f.name: f for f in fields(Settings)}
PATH_SETTINGS = tuple(name for name, f in SETTINGS.items() if "Path" in str(f.type))


def unit_of(name: str) -> str | None:
    return SETTINGS[name].metadata["unit"]


def check(settings: Settings) -> None:
    """Refuse a setting that cannot give a meaningful run, naming the value."""
    from tarvik.potgrid import _unit_scale

    def positive(name):
        value = getattr(settings, name)
        if value is not None and not (math.isfinite(value) and value > 0):
            raise ValueError(f"--{_option(name)} must be a positive number, got {value!r}")

    for name in ("temperature", "grid_spacing", "merge_distance", "symprec", "gaussian_width", "min_image_distance"):
        positive(name)
    if not (math.isfinite(settings.min_distance) and settings.min_distance >= 0):
        raise ValueError(f"--min-distance must be 0 or more Å, got {settings.min_distance!r}")
    if settings.grid is not None and settings.density is not None:
        raise ValueError("give --grid or --density, not both: they are two different energy models")
    if settings.supercell is not None and settings.min_image_distance is not None:
        raise ValueError("give --supercell or --min-image-distance, not both")
    for name in ("grid_res", "max_iter", "supercell"):
        value = getattr(settings, name)
        if value is not None and value < 1:
            raise ValueError(f"--{_option(name)} must be at least 1, got {value!r}")
    try:
        _unit_scale(settings.units)
    except ValueError:
        raise ValueError(f"--units {settings.units!r} is not an energy unit; use one of {UNIT_ALIASES}") from None
    for name, allowed in (("grid_holds", GRID_HOLDS), ("rank_by", RANKINGS)):
        if getattr(settings, name) not in allowed:
            raise ValueError(f"--{_option(name)} must be one of {', '.join(allowed)}, got {getattr(settings, name)!r}")


def _option(name: str) -> str:
    return name.replace("_", "-")
