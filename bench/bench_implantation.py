"""Range integration of tarvik.implantation against plain Python doing the same steps.

Run: PYTHONPATH=build/stage-implantation .venv/bin/python bench/bench_implantation.py
"""

import math
import time
import timeit

import numpy as np

import tarvik.implantation as imp

MUON_MASS = 105.6583715
ELECTRON_MASS = 0.511
MILLER_TIFF_LOVE = 0.307075


def compute_gamma(E_mev):
    return 1 + E_mev / MUON_MASS


def compute_beta(E_mev):
    return math.sqrt(1 - 1 / compute_gamma(E_mev) ** 2)


def compute_stopping_power(E_mev, Z, A, density):
    beta = compute_beta(E_mev)
    gamma = compute_gamma(E_mev)
    beta2 = beta**2
    W_max = (
        2 * ELECTRON_MASS * beta2 * gamma**2
        / (1 + 2 * gamma * ELECTRON_MASS / MUON_MASS + (ELECTRON_MASS / MUON_MASS) ** 2)
    )
    I = (12 * Z + 7 if Z < 13 else 9.76 * Z + 58.5 * Z ** (-0.19)) * 1e-6
    L = math.log(2 * ELECTRON_MASS * (gamma**2 - 1) * W_max / I**2)
    delta = 0.0
    if gamma > 3.0:
        x = math.log10(beta * gamma)
        if x > 0.5:
            delta = 4.6052 * x - 3.0
    dEdx = MILLER_TIFF_LOVE * (Z / A) * (1 / beta2) * (0.5 * L - beta2 - delta / 2.0)
    return max(dEdx, 0.01)


def compute_range(E_initial_mev, material, E_min=0.1):
    density, Z, A = material["density"], material["Z"], material["A"]
    dE = 0.05
    range_total = 0.0
    variance = 0.0
    for E in np.arange(E_min, E_initial_mev, dE).tolist():
        S = compute_stopping_power(E, Z, A, density)
        if S > 0:
            range_total += dE / S
            variance += dE * 0.1569 * (Z / A) / S**3
    return range_total * 1000, math.sqrt(variance) * 1000


def get_range_lookup(E_mev=4.0):
    return {
        name: compute_range(E_mev, mat)[0] / mat["density"] / 10
        for name, mat in imp.MATERIAL_PROPERTIES.items()
    }


def best_time(func, repeat=5):
    # Processor time: the machine is shared, and waiting for a core is not work.
    timer = timeit.Timer(func, timer=time.process_time)
    number, _ = timer.autorange()
    return min(timer.repeat(number=number, repeat=repeat)) / number


def main():
    cuo = imp.MATERIAL_PROPERTIES["CuO"]
    cases = [
        (f"compute_range({E:g} MeV, CuO)", lambda E=E: imp.compute_range(E, cuo),
         lambda E=E: compute_range(E, cuo))
        for E in (4.0, 30.0, 80.0)
    ] + [
        ("get_range_lookup(4 MeV)", imp.get_range_lookup, get_range_lookup),
        ("get_range_lookup(30 MeV)", lambda: imp.get_range_lookup(30.0),
         lambda: get_range_lookup(30.0)),
    ]  # fmt: skip
    print(f"{'case':28} {'tarvik':>12} {'python':>12} {'ratio':>8}")
    for name, ours, plain in cases:
        if ours() != plain():
            raise SystemExit(f"{name}: results differ: {ours()} != {plain()}")
        t_ours, t_plain = best_time(ours), best_time(plain)
        print(f"{name:28} {t_ours * 1e6:10.1f}us {t_plain * 1e6:10.1f}us {t_plain / t_ours:7.1f}x")
    print("all results identical")


if __name__ == "__main__":
    main()
