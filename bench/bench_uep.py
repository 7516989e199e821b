"""The UEP model against pymuon-suite's own UEP code, on the bundled copper and silicon densities.

For each crystal the density is written as a CASTEP .den_fmt for pymuon-suite
(bench/uep_peer.py), with the same valence charges and the same Gaussian width
(0.2 Å: pymuon-suite's core radius / gw_fac set to give it). Compared: the
potential, gradient and Hessian at random points, the minima pm-uep-opt's own
optimiser (scipy trust-exact) reaches from the same starts on each model, and
the time of one evaluation at one point. Last, the wall time of the whole
copper run (`tarvik predict`, no arguments) in a fresh process.

pymuon-suite lives in its own environment, never in Tarvik's:

    python3 -m venv .venv-bench && .venv-bench/bin/pip install pymuonsuite
    PYTHONPATH=build/stage-uep .venv/bin/python bench/bench_uep.py

TARVIK_BENCH_PYTHON names another interpreter with pymuonsuite.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import _paths  # noqa: F401
import numpy as np
from pymatgen.core import Structure
from scipy.optimize import minimize

from tarvik.bundled import example_density, example_files
from tarvik.uep import UEPModel, read_density

ROOT = Path(__file__).resolve().parents[1]
PEER = Path(os.environ.get("TARVIK_BENCH_PYTHON", ROOT / ".venv-bench" / "bin" / "python"))
WIDTH = 0.2


def write_den_fmt(path, values, lattice):
    """CASTEP's layout: the lattice, the grid, then "i j k value" with i fastest and values × cell volume."""
    volume = abs(np.linalg.det(lattice))
    lines = ["BEGIN header", "", "           Real Lattice(A)               Lattice parameters(A)    Cell Angles"]
    for row in lattice:
        lines.append(f"{row[0]:14.7f}{row[1]:14.7f}{row[2]:14.7f}   a = {np.linalg.norm(row):.6f}  alpha = 0.0")
    lines += ["", "   1   ! nspins", "  {}  {}  {}   ! fine FFT grid along <a,b,c>".format(*values.shape), "END header", ""]
    i, j, k = np.meshgrid(*(np.arange(n) for n in values.shape), indexing="ij")
    table = np.column_stack([i.T.ravel() + 1, j.T.ravel() + 1, k.T.ravel() + 1, values.T.ravel() * volume])
    body = "\n".join(f"{int(a):6d}{int(b):6d}{int(c):6d}{v:24.15e}" for a, b, c, v in table)
    Path(path).write_text("\n".join(lines) + "\n" + body + "\n")


def away_from_atoms(structure, count, rng, distance=0.8):
    points = []
    while len(points) < count:
        frac = rng.random(3)
        if np.min(structure.lattice.get_all_distances([frac], structure.frac_coords)) >= distance:
            points.append(frac)
    return np.array(points)


def per_evaluation(call):
    call()
    # CPU time: the machine may be shared, and both sides run on one core.
    repeats, started = 0, time.process_time()
    while time.process_time() - started < 1.0:
        call()
        repeats += 1
    return (time.process_time() - started) / repeats


def compare(name):
    structure_path, _ = example_files(name)
    density_path, charges = example_density(name)
    structure = Structure.from_file(structure_path)
    lattice = structure.lattice.matrix
    density = read_density(density_path)
    valence = sum(charges[s.specie.symbol] for s in structure)
    # Both codes scale the density to the ions' charge.
    values = density.values * valence / (density.values.mean() * structure.volume)
    model = UEPModel(values, lattice, structure.frac_coords, [charges[s.specie.symbol] for s in structure], WIDTH)

    rng = np.random.default_rng(1)
    points = away_from_atoms(structure, 20, rng)
    starts = away_from_atoms(structure, 8, rng, distance=1.2) @ lattice
    with tempfile.TemporaryDirectory() as folder:
        write_den_fmt(Path(folder) / f"{name}.den_fmt", values, lattice)
        job = {"seed": name, "folder": folder, "lattice": lattice.tolist(), "frac": structure.frac_coords.tolist(),
               "symbols": [s.specie.symbol for s in structure], "charges": charges, "width": WIDTH,
               "points": (points @ lattice).tolist(), "starts": starts.tolist()}
        done = subprocess.run([str(PEER), str(Path(__file__).with_name("uep_peer.py"))], input=json.dumps(job),
                              capture_output=True, text=True, check=True)
    peer = json.loads(done.stdout)

    ours = model.field.evaluate(points, 2)
    to_frac = np.linalg.inv(lattice)

    def ours_at(x, part):
        return model(x @ to_frac)[part]

    minima = [minimize(lambda x: ours_at(x, 0), x0, jac=lambda x: ours_at(x, 1), hess=lambda x: ours_at(x, 2),
                       method="trust-exact", tol=1e-5, options={"maxiter": 30}).x for x0 in starts]
    apart = [float(np.min(structure.lattice.get_all_distances([a @ to_frac], [b @ to_frac])))
             for a, b in zip(minima, np.array(peer["minima"]))]

    one = points[:1]
    ours_time = {order: per_evaluation(lambda o=order: model.field.evaluate(one, o)) for order in (0, 1, 2)}
    theirs = peer["seconds_per_evaluation"]
    print(f"\n{name}: {'×'.join(map(str, values.shape))} grid, {model.field.n_terms} Fourier terms "
          f"(pymuon-suite sums all {values.size})")
    print(f"  potential  max |Δ| {np.max(np.abs(ours[0] - peer['V'])):.1e} eV over 20 points "
          f"(range {np.ptp(peer['V']):.2f} eV)")
    print(f"  gradient   max |Δ| {np.max(np.abs(ours[1] - peer['dV'])):.1e} eV/Å")
    print(f"  Hessian    max |Δ| {np.max(np.abs(ours[2] - peer['d2V'])):.1e} eV/Å²")
    print(f"  minima from 8 starts (trust-exact on each): farthest apart {max(apart):.1e} Å")
    print("  one point        pymuon-suite     Tarvik   ratio")
    for label, order, key in (("value", 0, "value"), ("+ gradient", 1, "gradient"), ("+ Hessian", 2, "hessian")):
        # pymuon-suite computes each part alone; Tarvik's order 2 gives all three at once.
        peer_time = sum(theirs[k] for k in ("value", "gradient", "hessian")[: order + 1])
        print(f"  {label:<14} {peer_time * 1e6:10.0f} µs {ours_time[order] * 1e6:8.1f} µs {peer_time / ours_time[order]:6.0f}×")


def copper_run():
    with tempfile.TemporaryDirectory() as folder:
        started = time.perf_counter()
        subprocess.run([sys.executable, "-m", "tarvik", "predict", "--out", folder], check=True, capture_output=True)
        print(f"\ncopper run, `tarvik predict` in a fresh process: {time.perf_counter() - started:.1f} s wall time")


if __name__ == "__main__":
    if not PEER.is_file():
        sys.exit(f"no pymuon-suite environment at {PEER}; see this script's header")
    for crystal in ("cu", "si"):
        compare(crystal)
    copper_run()
