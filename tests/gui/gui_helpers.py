"""Small helpers shared by the viewer's GUI tests."""

from __future__ import annotations

import numpy as np


def wait(ms: int = 50) -> None:
    from PyQt6.QtTest import QTest

    QTest.qWait(ms)


def wait_until(predicate, limit_ms: int = 5000) -> bool:
    """Runs the event loop until `predicate()` holds; False if it never does."""
    from PyQt6.QtTest import QTest

    for _ in range(limit_ms // 10):
        if predicate():
            return True
        QTest.qWait(10)
    return predicate()


def synthetic(lattice, positions, symbols):
    """A crystal record from Cartesian positions of one cell (images are added)."""
    from tarvik.loader import CrystalData

    return CrystalData(lattice_matrix=np.asarray(lattice, dtype=float), positions=positions, symbols=symbols)


def site(crystal, frac, **fields):
    from tarvik.physics import DeveVere

    return DeveVere.from_frac(np.array(frac, dtype=float), crystal.lattice_matrix, **fields)


def items_of(view, kind):
    return [item for item in view.items if type(item).__name__ == kind]
