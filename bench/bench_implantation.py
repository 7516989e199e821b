"""Range integration of tarvik.implantation against plain Python doing the same steps.

Run: PYTHONPATH=build/stage-implantation .venv/bin/python bench/bench_implantation.py
"""

import time
import timeit

import _paths  # noqa: F401
from reference import implantation as ref

import tarvik.implantation as imp


def get_range_lookup(E_mev=4.0):
    return {
        name: ref.compute_range(E_mev, mat)[0] / mat["density"] / 10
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
         lambda E=E: ref.compute_range(E, cuo))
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
