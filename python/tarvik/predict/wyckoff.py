"""How a crystallographer names a muon site: Wyckoff position, site symmetry, a standard representative."""

from __future__ import annotations

import numpy as np

from .standard_frame import standard_frame

MUON_TYPE = 1000  # a species label no element uses
UNNAMED = {"wyckoff": None, "site_symmetry": None, "multiplicity_conventional": None, "frac_standard": None}


def wyckoff_of(structure, equivalents: np.ndarray, symprec: float) -> dict:
    """Wyckoff label ('4b'), oriented site symmetry ('m-3m'), multiplicity per conventional cell and
    the site's standard representative in the standard setting's conventional cell.

    spglib is asked about the host in its standard frame with the whole orbit
    of muons added, so the space group stays the crystal's and the letters are
    those of the standard setting whatever cell the run was given. Where spglib
    would set the crystal with its muons in another frame (Pmmm's axes may be
    taken in any order), the letters are those of the frame it picks.
    """
    frame = standard_frame(structure, symprec)
    if frame is None:
        return UNNAMED
    orbit = frame.orbit(frame.to_standard(equivalents[0]))
    dataset = frame.dataset_with(orbit, np.full(len(orbit), MUON_TYPE))
    if dataset is None:
        return _named_in_spglibs_frame(structure, equivalents, symprec)
    first = len(frame.host_positions)
    return {
        "wyckoff": f"{len(orbit)}{dataset.wyckoffs[first]}",
        "site_symmetry": dataset.site_symmetry_symbols[first],
        "multiplicity_conventional": len(orbit),
        "frac_standard": standard_representative(orbit).tolist(),
    }


def _named_in_spglibs_frame(structure, equivalents, symprec) -> dict:
    import spglib

    cell = (
        structure.lattice.matrix,
        np.vstack([structure.frac_coords, equivalents]),
        list(structure.atomic_numbers) + [MUON_TYPE] * len(equivalents),
    )
    try:
        dataset = spglib.get_symmetry_dataset(cell, symprec=symprec)
    except spglib.SpglibError:
        return UNNAMED
    if dataset is None:
        return UNNAMED
    first = len(structure)
    muons = np.asarray(dataset.std_types) == MUON_TYPE
    return {
        "wyckoff": f"{int(muons.sum())}{dataset.wyckoffs[first]}",
        "site_symmetry": dataset.site_symmetry_symbols[first],
        "multiplicity_conventional": int(muons.sum()),
        "frac_standard": standard_representative(np.asarray(dataset.std_positions)[muons]).tolist(),
    }


def standard_representative(equivalents: np.ndarray) -> np.ndarray:
    """The image a crystallographer would write down, wrapped into [0, 1).

    Coordinates with the most relations among them first (x,x,x before x,y,z;
    also x,-x and x,2x), then the most at 0 or ½, then the smallest in
    reading order: MnSi's 4a site comes out as (x, x, x).
    """
    rounded = np.mod(np.round(np.asarray(equivalents, dtype=float), 4), 1.0)

    def key(c):
        pairs = [(0, 1), (0, 2), (1, 2)]
        related = sum(
            _same(c[i], c[j]) or _same(c[i], -c[j]) or _same(c[i], 2 * c[j]) or _same(2 * c[i], c[j])
            for i, j in pairs
        )
        special = sum(_same(x, 0.0) or _same(x, 0.5) for x in c)
        return (-related, -special, tuple(c))

    best = min(range(len(rounded)), key=lambda i: key(rounded[i]))
    wrapped = np.mod(np.asarray(equivalents[best], dtype=float), 1.0)
    # A coordinate a hair below 1 (rounding in the input's coordinates) is the cell's 0 as written.
    return np.where(wrapped > 1.0 - 1e-5, wrapped - 1.0, wrapped)


def _same(a: float, b: float) -> bool:
    d = a - b
    return abs(d - round(d)) < 2e-4
