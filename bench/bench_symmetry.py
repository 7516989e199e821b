"""Times SymmetryEngine.get_interstitial_candidates against the same steps
written plainly with numpy (reference/symmetry.py) and checks that both give
the same candidates: same number, same order, bitwise equal arrays.

    PYTHONPATH=build/stage-symmetry .venv/bin/python bench/bench_symmetry.py

When the numpy search would run longer than BUDGET seconds, it is timed on
a random sample of grid points and scaled up to the whole grid; its
representatives on the sample are checked against the engine's, and the
final merge step runs in full on the engine's representatives.
"""

import contextlib
import io
import time

import _paths  # noqa: F401
import numpy as np
from reference.symmetry import CRYSTALS, ReferenceEngine

from tarvik.symmetry import SymmetryEngine

BUDGET = 60.0
SAMPLE = 64
CASES = [("Fm-3m", "rock salt, conventional cell", 8), ("Fm-3m", "rock salt, conventional cell", 16),
         ("P1", "triclinic, three atoms", 8)]  # fmt: skip


def seconds(work, repeat=1):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best, result


def identical(a, b):
    return len(a) == len(b) and all(
        x.dtype == y.dtype and x.shape == y.shape and x.tobytes() == y.tobytes() for x, y in zip(a, b)
    )


def numpy_search(ref, engine, grid_res):
    """(seconds, candidates, how the time was obtained)."""
    points = ref.grid(grid_res)
    rng = np.random.default_rng(0)
    sample = points[np.sort(rng.choice(len(points), min(SAMPLE, len(points)), replace=False))]
    t_sample, sample_reps = seconds(lambda: [ref.get_intuitive_representative(p) for p in sample])
    estimate = t_sample * len(points) / len(sample)
    if estimate < BUDGET:
        t, found = seconds(lambda: ref.get_interstitial_candidates(grid_res))
        return t, found, "measured"
    ours = [engine.get_intuitive_representative(p) for p in sample]
    if not identical(ours, sample_reps):
        raise SystemExit(f"representatives differ on the sample of grid {grid_res}")
    all_reps = [engine.get_intuitive_representative(p) for p in points]
    t_merge, found = seconds(lambda: ref.distinct(all_reps))
    how = f"extrapolated from {len(sample)} of {len(points)} points"
    return estimate + t_merge, found, how


def main():
    print(f"{'case':<48} {'ops':>4} {'ours':>10} {'numpy':>10} {'ratio':>8}  identical  numpy time")
    for symbol, label, grid_res in CASES:
        structure = CRYSTALS[symbol]()
        with contextlib.redirect_stdout(io.StringIO()):
            engine = SymmetryEngine(structure)
            ref = ReferenceEngine(structure)
            t_ours, ours = seconds(lambda: engine.get_interstitial_candidates(grid_res), repeat=5)
            t_numpy, theirs, how = numpy_search(ref, engine, grid_res)
        case = f"{symbol} {label}, grid_res {grid_res}"
        same = "yes" if identical(ours, theirs) else "NO"
        print(
            f"{case:<48} {len(ref.dataset.rotations):>4} {t_ours * 1e3:>8.2f}ms {t_numpy:>9.2f}s"
            f" {t_numpy / t_ours:>7.0f}x  {same:<9}  {how}; {len(ours)} candidates"
        )


if __name__ == "__main__":
    main()
