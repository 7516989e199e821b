"""Exporter speed: tarvik.exporter against a plain Python writer of the same layouts.

A 200-atom crystal in a (5, 5, 5) supercell with 50 muon sites is written in
all five formats by both; the files must be byte-identical.  Prints the best
of several runs per format and the ratio.

    PYTHONPATH=build/stage-exporter .venv/bin/python bench/bench_exporter.py
"""

import sys
import tempfile
import time
from pathlib import Path

import _paths  # noqa: F401
import numpy as np
from reference import exporter as ref

from tarvik.exporter import MultiFormatExporter
from tarvik.loader import CrystalData
from tarvik.physics import DeveVere

DIMS = (5, 5, 5)
N_ATOMS = 200
N_SITES = 50
REPEATS = 5


def make_records():
    rng = np.random.default_rng(20240611)
    lattice = np.array([[10.1, 0.0, 0.0], [1.7, 11.3, 0.0], [-0.9, 2.1, 12.4]])
    symbols = rng.choice(["Ba", "Fe", "O", "Ti", "Sr"], size=N_ATOMS)
    positions = rng.random((N_ATOMS, 3)) @ lattice
    crystal = CrystalData(lattice_matrix=lattice, positions=positions, symbols=symbols,
                          formula="Ba Fe O Ti Sr", space_group="P1")
    sites = [
        DeveVere.from_frac(
            rng.random(3), lattice,
            probability=float(rng.uniform(0, 100)),
            energy=float(rng.normal(-3, 1)),
            zpe=float(rng.uniform(0.1, 0.5)),
            distances={el: float(rng.uniform(0.8, 3)) for el in ["Ba", "Fe", "O", "Ti"]},
            count=int(rng.integers(1, 48)),
        )
        for _ in range(N_SITES)
    ]
    return crystal, sites


PYTHON_WRITERS = {"vesta": ref.vesta, "xyz": ref.xyz, "cif": ref.cif,
                  "csv": lambda crystal, sites, dims: ref.csv(crystal, sites),
                  "json": ref.json_text}


def python_save(fmt, path, crystal, sites, dims):
    text = PYTHON_WRITERS[fmt](crystal, sites, dims)
    with open(path, "w", newline="" if fmt == "csv" else None) as f:
        f.write(text)
    return True


def best_time(call):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    crystal, sites = make_records()
    exporter = MultiFormatExporter()
    failed = False
    print(f"{N_ATOMS} atoms x {DIMS} supercell, {N_SITES} sites; best of {REPEATS}")
    print(f"{'format':6} {'tarvik ms':>10} {'python ms':>10} {'ratio':>7}  bytes")
    with tempfile.TemporaryDirectory() as tmp:
        for fmt in PYTHON_WRITERS:
            ours, theirs = Path(tmp, f"ours.{fmt}"), Path(tmp, f"python.{fmt}")
            t_ours = best_time(lambda: exporter.export(str(ours), crystal, sites, None, DIMS))
            t_python = best_time(lambda: python_save(fmt, str(theirs), crystal, sites, DIMS))
            same = ours.read_bytes() == theirs.read_bytes()
            failed |= not same
            print(f"{fmt:6} {t_ours * 1e3:10.2f} {t_python * 1e3:10.2f} {t_python / t_ours:7.1f}"
                  f"  {ours.stat().st_size}{'' if same else '  DIFFERENT BYTES'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
