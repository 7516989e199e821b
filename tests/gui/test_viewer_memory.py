"""The viewer loads and clears a structure a thousand times without its process memory or
the reference counts of the records growing.  Run with -s to see the figures."""

import gc
import sys

import numpy as np

from memory_probe import SANITIZED, resident_bytes

ROUNDS = 1000
# A thousand rounds leaking one GL item or a few hundred bytes each would add megabytes.
ALLOWED_GROWTH = 2 * 2**20


def test_load_and_clear_a_thousand_times(qapp, viewer, perovskite):
    from tarvik.physics import DeveVere

    lattice = perovskite.lattice_matrix
    sites = [DeveVere.from_frac(np.array(f), lattice, probability=50.0, count=3)
             for f in ([0.5, 0.0, 0.0], [0.25, 0.25, 0.0])]

    def round_trip():
        viewer.load_structure(perovskite, sites, 1, (2, 1, 1))
        viewer.load_structure(None, [])
        qapp.processEvents()

    for _ in range(ROUNDS // 4):
        round_trip()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in (perovskite, sites, *sites)]
    before = resident_bytes()
    for _ in range(ROUNDS):
        round_trip()
    gc.collect()
    qapp.processEvents()
    after = resident_bytes()
    print(f"\nviewer load and clear: {ROUNDS} rounds, resident {before / 2**20:.2f} MiB -> "
          f"{after / 2**20:.2f} MiB ({after - before:+d} bytes)")
    assert [sys.getrefcount(obj) for obj in (perovskite, sites, *sites)] == counts
    assert SANITIZED or after - before < ALLOWED_GROWTH
