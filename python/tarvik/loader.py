"""The crystal record read by the exporters and the viewer."""

from __future__ import annotations

import errno
import itertools
from collections import Counter
from pathlib import Path

import numpy as np

# Order of the 26 neighbouring cells in ``CrystalData.positions``: i outermost,
# k innermost, (0, 0, 0) left out because the unit cell itself comes first.
IMAGE_SHIFTS = np.array(
    [s for s in itertools.product((-1, 0, 1), repeat=3) if s != (0, 0, 0)],
    dtype=float,
)
N_CELLS = 1 + len(IMAGE_SHIFTS)


def _with_images(unit_positions: np.ndarray, lattice_matrix: np.ndarray) -> np.ndarray:
    offsets = IMAGE_SHIFTS @ lattice_matrix
    images = unit_positions[np.newaxis, :, :] + offsets[:, np.newaxis, :]
    return np.vstack([unit_positions, images.reshape(-1, 3)])


class CrystalData:
    """A crystal: its unit cell plus the 26 surrounding periodic images.

    ``positions`` (Cartesian Å) and ``symbols`` hold the unit cell in their
    first ``n_atoms_unit`` rows, then one whole copy of the cell for each
    shift in ``IMAGE_SHIFTS`` (i outermost, k innermost), translated by
    ``shift @ lattice_matrix``.  Surrounding the cell this way lets callers
    find nearest neighbours across the cell faces without wrapping.

    ``positions`` and ``symbols`` may be given either for the unit cell only
    (the images are then generated) or, together with ``n_atoms_unit``,
    already expanded to ``27 * n_atoms_unit`` rows in the order above.
    """

    def __init__(
        self,
        *,
        lattice_matrix,
        positions,
        symbols,
        formula: str | None = None,
        space_group: str = "P1",
        n_atoms_unit: int | None = None,
        volume: float | None = None,
        structure=None,
    ):
        lattice = np.asarray(lattice_matrix, dtype=float)
        if lattice.shape != (3, 3):
            raise ValueError(f"lattice_matrix must be 3x3, got {lattice_matrix!r}")
        positions = np.asarray(positions, dtype=float).reshape(-1, 3)
        symbols = np.asarray(symbols, dtype=str).reshape(-1)
        if len(symbols) != len(positions):
            raise ValueError(
                f"{len(symbols)} symbols given for {len(positions)} positions"
            )

        n_unit = len(positions) if n_atoms_unit is None else int(n_atoms_unit)
        if len(positions) == n_unit:
            expanded = _with_images(positions, lattice)
            symbols = np.tile(symbols, N_CELLS)
        elif len(positions) == N_CELLS * n_unit:
            expanded = positions
            if not np.allclose(_with_images(positions[:n_unit], lattice), expanded):
                raise ValueError(
                    "expanded positions do not follow the unit cell plus its "
                    "26 periodic images in IMAGE_SHIFTS order"
                )
            if not np.array_equal(np.tile(symbols[:n_unit], N_CELLS), symbols):
                raise ValueError("symbols of the periodic images differ from the unit cell")
        else:
            raise ValueError(
                f"expected {n_unit} or {N_CELLS * n_unit} positions for "
                f"n_atoms_unit={n_unit}, got {len(positions)}"
            )

        self.lattice_matrix = lattice
        self.n_atoms_unit = n_unit
        self.positions = expanded
        self.symbols = symbols
        self.frac_coords = np.linalg.solve(lattice.T, expanded[:n_unit].T).T
        self.formula = formula if formula is not None else _formula(symbols[:n_unit])
        self.space_group = str(space_group)
        self.volume = float(volume) if volume is not None else abs(float(np.linalg.det(lattice)))
        self.structure = structure

    @classmethod
    def from_structure(cls, structure) -> CrystalData:
        """Build the record from an ordered pymatgen ``Structure``."""
        import spglib

        if not structure.is_ordered:
            raise ValueError(
                f"{structure.formula} has partially occupied sites; "
                "an ordered structure is needed"
            )
        lattice = structure.lattice.matrix
        numbers = [site.specie.Z for site in structure]
        # spglib reports a failed search by returning None or, in its newer
        # error handling, by raising SpglibError; both leave only P1.
        try:
            dataset = spglib.get_symmetry_dataset((lattice, structure.frac_coords, numbers))
        except spglib.SpglibError:
            dataset = None
        return cls(
            lattice_matrix=lattice,
            positions=structure.cart_coords,
            symbols=[site.specie.symbol for site in structure],
            formula=structure.formula,
            space_group=dataset.international if dataset is not None else "P1",
            volume=structure.volume,
            structure=structure,
        )

    @classmethod
    def from_file(cls, path) -> CrystalData:
        """Read a CIF or POSCAR file (recognised by pymatgen from its name)."""
        from pymatgen.core import Structure

        path = Path(path)
        if not path.is_file():
            raise FileNotFoundError(errno.ENOENT, "crystal structure file not found", str(path))
        try:
            structure = Structure.from_file(str(path))
        # pymatgen's parsers fail with many exception types on malformed input;
        # callers only need to know that this file cannot be used.
        except Exception as exc:
            raise ValueError(f"cannot read a crystal structure from {path}: {exc}") from exc
        return cls.from_structure(structure)

    def __repr__(self) -> str:
        return (
            f"CrystalData({self.formula!r}, {self.space_group}, "
            f"{self.n_atoms_unit} atoms/cell, V={self.volume:.3f} Å^3)"
        )


def _formula(symbols) -> str:
    return " ".join(f"{el}{n}" for el, n in Counter(symbols.tolist()).items())
