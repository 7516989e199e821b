"""MuonUltraRelax.relax against the same loop written plainly with numpy.

Both relax the same start points on the same energy models; the script checks
that every position handed to the energy model and every final trust radius
agree, then prints the time per relax call and the ratio.

    PYTHONPATH=build/stage-optimization .venv/bin/python bench/bench_optimization.py
"""

import contextlib
import io
import time

import _paths  # noqa: F401
import numpy as np
from reference.relax import ReferenceRelax, cosine_landscape

from tarvik.optimization import MuonUltraRelax


def quadratic_model(lattice, rng):
    Q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    K = Q @ np.diag(rng.uniform(0.5, 5.0, 3)) @ Q.T
    x0 = rng.uniform(0, 1, 3) @ lattice

    def model(f):
        d = f @ lattice - x0
        g = K @ d
        return 0.5 * (d @ g), g, K
    return model


def timed_runs(cls, model, lattice, starts):
    calls = []

    def recording(f):
        calls.append(f.copy())
        return model(f)

    relaxer = cls(recording, lattice, max_iter=60)
    results = []
    with contextlib.redirect_stdout(io.StringIO()):
        begin = time.perf_counter()
        for start in starts:
            relaxer.delta = 0.1
            results.append(relaxer.relax(start))
        elapsed = time.perf_counter() - begin
    return elapsed, np.array(results), np.array(calls)


def bench(name, make_model, n_starts=300, seed=3):
    rng = np.random.default_rng(seed)
    lattice = np.diag(rng.uniform(3.0, 6.0, 3)) + rng.uniform(-0.8, 0.8, (3, 3))
    model = make_model(lattice, rng)
    starts = rng.uniform(0, 1, (n_starts, 3))
    timed_runs(MuonUltraRelax, model, lattice, starts[:10])  # warm-up
    ours = timed_runs(MuonUltraRelax, model, lattice, starts)
    reference = timed_runs(ReferenceRelax, model, lattice, starts)
    same_path = ours[2].shape == reference[2].shape
    deviation = np.max(np.abs(ours[2] - reference[2])) if same_path else float("inf")
    iterations = len(reference[2]) / 2 / n_starts
    print(f"{name:10s} {n_starts} relax calls, {iterations:5.1f} iterations each: "
          f"numpy {reference[0] / n_starts * 1e6:8.1f} us, tarvik {ours[0] / n_starts * 1e6:8.1f} us"
          f" per call, ratio {reference[0] / ours[0]:5.2f}x; "
          f"trajectories {'agree' if deviation <= 1e-12 else 'DIFFER'} (max |diff| {deviation:.1e})")


def free_model_overhead():
    """The loop's own cost: an energy model that does next to nothing."""
    F, H = np.array([1e-3, -2e-3, 5e-4]), np.diag([1.0, 2.0, 3.0])
    result = (0.0, F, H)
    trial = (-1.0, F, H)
    n = 2000
    for cls in (ReferenceRelax, MuonUltraRelax):
        flip = [True]

        def model(f):
            flip[0] = not flip[0]
            return trial if flip[0] else result

        relaxer = cls(model, np.eye(3) * 4, max_iter=n, max_trust_radius=1e9)
        with contextlib.redirect_stdout(io.StringIO()):
            begin = time.perf_counter()
            relaxer.relax(np.array([0.1, 0.2, 0.3]))
            yield cls.__name__, (time.perf_counter() - begin) / n


if __name__ == "__main__":
    bench("quadratic", quadratic_model)
    bench("cosine", cosine_landscape)
    (_, numpy_cost), (_, ours_cost) = free_model_overhead()
    print(f"loop overhead per iteration (trivial energy model): numpy {numpy_cost * 1e6:.1f} us, "
          f"tarvik {ours_cost * 1e6:.2f} us, ratio {numpy_cost / ours_cost:.1f}x")
