"""Does a cube file belong to the structure it is used with?

A grid is indexed by fractions of its own axes from its first point, so it
fits a structure when its cell has the structure's lengths and angles and its
atoms, counted from its origin, sit where the structure's atoms sit. Anything
else would put the potential of one crystal under the atoms of another.
"""

from __future__ import annotations

from collections import Counter
from pathlib import Path

import numpy as np

from .cube_cell import BOHR_TO_ANGSTROM, read_cube_header
from .geometry import periodic_distance

LENGTH_TOL_ANGSTROM = 0.01
ANGLE_TOL_DEGREES = 0.1
# Wider than the rounding of cube headers (1e-6 bohr) and of a symmetrisation at --symprec 0.01 Å.
POSITION_TOL_ANGSTROM = 0.05
# pp.x writes five significant digits: a density's integral comes out within 1e-5 electrons of whole;
# a potential's is a whole number this closely about once in a thousand grids.
DENSITY_INTEGRAL_TOLERANCE = 5e-4


def check_grid_matches_structure(cube_path: Path, structure) -> None:
    """Raise ValueError saying what differs between the cube's header and the pymatgen structure."""
    from pymatgen.core import Composition, Element, Lattice

    header = read_cube_header(cube_path)
    name = Path(cube_path).name
    grid_lattice, lattice = Lattice(header.cell), structure.lattice
    _check_cell(name, grid_lattice, structure)
    if len(header.numbers) == 0:
        return
    grid_counts = Counter(header.numbers.tolist())
    counts = Counter(structure.atomic_numbers)
    if grid_counts != counts:
        grid_formula = Composition({int(z): n for z, n in grid_counts.items()}).formula
        raise ValueError(f"{name} was computed for {grid_formula}, the structure is {structure.composition.formula}")
    grid_frac = header.frac_coords
    numbers = np.array(structure.atomic_numbers)
    worst = max(
        ((float(np.min(periodic_distance(structure.frac_coords[numbers == z], f, lattice.matrix))), z, f)
         for z, f in zip(header.numbers, grid_frac)),
        key=lambda found: found[0],
    )
    if worst[0] <= POSITION_TOL_ANGSTROM:
        return
    shift = _rigid_shift(grid_frac, header.numbers, structure)
    if shift is not None:
        cart = shift @ lattice.matrix
        raise ValueError(
            f"{name}'s atoms, counted from its origin at {_vec(header.origin)} Å, are all shifted by "
            f"{_vec(cart)} Å ({np.linalg.norm(cart):.3f} Å) against the structure's: the grid's origin or "
            "atoms were moved, or the structure uses another origin; give the structure of the DFT run"
        )
    distance, z, frac = worst
    raise ValueError(
        f"{name} has {Element.from_Z(int(z)).symbol} at fractional {_vec(np.mod(frac, 1.0))} "
        f"(from its origin at {_vec(header.origin)} Å); the structure's nearest {Element.from_Z(int(z)).symbol} "
        f"is {distance:.3f} Å away: give the structure of the DFT run"
    )


def _check_cell(name: str, grid_lattice, structure) -> None:
    lattice = structure.lattice
    lengths_ok = np.allclose(grid_lattice.abc, lattice.abc, rtol=0, atol=LENGTH_TOL_ANGSTROM)
    angles_ok = np.allclose(grid_lattice.angles, lattice.angles, rtol=0, atol=ANGLE_TOL_DEGREES)
    if lengths_ok and angles_ok:
        return
    ratio = lattice.volume / grid_lattice.volume
    described = (f"grid cell {_cell(grid_lattice)}, structure {_cell(lattice)} "
                 "(a, b, c in Å; α, β, γ in degrees)")
    if round(ratio) >= 2 and abs(ratio - round(ratio)) < 0.01:
        primitive = structure.get_primitive_structure()
        kind = "the primitive cell" if abs(primitive.volume - grid_lattice.volume) < 0.01 * grid_lattice.volume \
            else "a smaller cell"
        raise ValueError(f"{name} spans {kind}, 1/{round(ratio)} of this structure's volume: "
                         f"give the structure of the DFT run ({described})")
    if round(1 / ratio) >= 2 and abs(1 / ratio - round(1 / ratio)) < 0.01:
        raise ValueError(f"{name} spans {round(1 / ratio)} times this structure's volume (a supercell?): "
                         f"give the structure of the DFT run ({described})")
    if abs(ratio - 1) < 0.01:
        raise ValueError(f"{name} spans a cell of the same volume with other axes: "
                         f"give the structure of the DFT run, with its cell vectors ({described})")
    raise ValueError(f"{name}'s cell does not match the structure's lattice: {described}")


def _rigid_shift(grid_frac: np.ndarray, numbers: np.ndarray, structure):
    """One fractional translation that carries every grid atom onto a structure atom of its element, or None."""
    lattice = structure.lattice.matrix
    species = np.array(structure.atomic_numbers)
    for target in structure.frac_coords[species == numbers[0]]:
        shift = grid_frac[0] - target
        moved = grid_frac - shift
        if all(
            np.min(periodic_distance(structure.frac_coords[species == z], f, lattice)) <= POSITION_TOL_ANGSTROM
            for z, f in zip(numbers, moved)
        ):
            return shift - np.round(shift)
    return None


def _vec(v) -> str:
    return "(" + ", ".join(f"{x + 0.0:.3f}".replace("-0.000", "0.000") for x in v) + ")"


def _cell(lattice) -> str:
    return " ".join(f"{x:.4f}" for x in lattice.abc) + ", " + " ".join(f"{x:.2f}" for x in lattice.angles)


def check_density_matches_structure(density, structure) -> None:
    """A CHGCAR or .den_fmt density's cell, and a CHGCAR's atoms, against the structure (cubes: see above)."""
    from pymatgen.core import Element, Lattice

    name = Path(density.path).name
    _check_cell(name, Lattice(density.lattice), structure)
    if density.structure is None:
        return
    own = density.structure
    if sorted(own.atomic_numbers) != sorted(structure.atomic_numbers):
        raise ValueError(f"{name} was computed for {own.composition.formula}, "
                         f"the structure is {structure.composition.formula}")
    numbers = np.array(structure.atomic_numbers)
    for z, f in zip(own.atomic_numbers, own.frac_coords):
        distance = float(np.min(periodic_distance(structure.frac_coords[numbers == z], f, structure.lattice.matrix)))
        if distance > POSITION_TOL_ANGSTROM:
            raise ValueError(f"{name} has {Element.from_Z(z).symbol} at fractional "
                             f"{_vec(np.mod(f, 1.0))}; the structure's nearest is {distance:.3f} Å away: "
                             "give the structure of the DFT run")


def check_grid_is_not_a_density(name: str, values_file_units, volume_angstrom3: float) -> None:
    """A cube that is everywhere positive and holds a whole number of electrons is a density, not a potential.

    Given as a potential, a density would put the muon wherever electrons are
    fewest and report no minimum or meaningless ones.
    """
    if values_file_units.min() <= 0:
        return
    electrons = float(values_file_units.mean() * volume_angstrom3 / BOHR_TO_ANGSTROM**3)
    if round(electrons) >= 1 and abs(electrons - round(electrons)) < DENSITY_INTEGRAL_TOLERANCE:
        raise ValueError(f"{name} looks like an electron density, not a potential: every value is positive and "
                         f"they add up to {electrons:.4f} electrons per cell; give it with --density "
                         "(a potential for --grid is pp.x's plot_num=11)")
