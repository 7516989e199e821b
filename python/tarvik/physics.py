"""The muon stopping-site record read by the exporters and the viewer."""

from __future__ import annotations

import numpy as np


def _vector3(name: str, value) -> np.ndarray:
    try:
        array = np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        array = None
    if array is None or array.shape != (3,):
        raise ValueError(f"{name} must hold exactly 3 numbers, got {value!r}")
    return array


class DeveVere:
    """One candidate muon site.

    ``probability`` is the confidence in percent, ``energy`` and ``zpe`` are in
    eV, ``distances`` maps an element symbol to the distance (Å) of the
    nearest atom of that element, and ``count`` is the number of
    symmetry-equivalent copies of the site.

    ``supercell_index`` only exists as an attribute when it was given: readers
    take a missing index to mean the home cell [0, 0, 0], whereas an attribute
    holding None would be written out as null.
    """

    def __init__(
        self,
        frac_coords,
        cart_coords,
        probability: float = 0.0,
        energy: float = 0.0,
        zpe: float = 0.0,
        distances: dict[str, float] | None = None,
        count: int = 1,
        supercell_index=None,
        is_supercell: bool = False,
    ):
        self.frac_coords = _vector3("frac_coords", frac_coords)
        self.cart_coords = _vector3("cart_coords", cart_coords)
        self.probability = float(probability)
        self.energy = float(energy)
        self.zpe = float(zpe)
        self.distances = {str(el): float(d) for el, d in (distances or {}).items()}
        self.count = int(count)
        if self.count < 1:
            raise ValueError(f"count must be at least 1, got {count!r}")
        if supercell_index is not None:
            index = np.asarray(supercell_index)
            if (
                index.shape != (3,)
                or not np.issubdtype(index.dtype, np.number)
                or np.any(index != np.round(index))
            ):
                raise ValueError(
                    f"supercell_index must be 3 integers, got {supercell_index!r}"
                )
            # A list, not a tuple or array, so it compares equal to the readers'
            # [0, 0, 0] default and serialises to JSON as is.
            self.supercell_index = [int(i) for i in index]
        self.is_supercell = bool(is_supercell)

    @classmethod
    def from_frac(cls, frac_coords, lattice_matrix, **fields) -> DeveVere:
        """Build a site from fractional coordinates and the lattice (rows = vectors)."""
        frac = _vector3("frac_coords", frac_coords)
        lattice = np.asarray(lattice_matrix, dtype=float)
        if lattice.shape != (3, 3):
            raise ValueError(f"lattice_matrix must be 3x3, got {lattice_matrix!r}")
        return cls(frac, frac @ lattice, **fields)

    def __repr__(self) -> str:
        frac = ", ".join(f"{x:.4f}" for x in self.frac_coords)
        index = getattr(self, "supercell_index", None)
        cell = f", cell={index}" if index is not None else ""
        return (
            f"DeveVere(frac=[{frac}], p={self.probability:.1f}%, "
            f"E={self.energy:.4f} eV, count={self.count}{cell})"
        )
