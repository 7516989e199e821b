"""Cube loading speed and memory: tarvik.potgrid against plain Python and ASE.

Writes pp.x-like cube files (6 values per line in %13.5E after a header with
two atoms) of 64^3, 128^3 and 200^3 values into a temporary directory, checks
that load_potgrid_grid returns exactly what the plain Python reading returns,
times both and ASE's cube reader, and measures the peak memory of each loader
in a fresh process.  The import of torch happens before the measurement.  Then
the 200^3 grid laid out as Gaussian's cubegen and as ASE write it.

    PYTHONPATH=build/stage-potgrid .venv/bin/python bench/bench_potgrid.py
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import _paths  # noqa: F401
import numpy as np
import torch
from ase.io.cube import read_cube_data
from reference import potgrid as ref

from tarvik.potgrid import load_potgrid_grid

SIZES = (64, 128, 200)


def ase_load(path):
    return read_cube_data(path)[0]


LOADERS = {
    "tarvik": lambda path: load_potgrid_grid(path),
    "python": ref.load,
    "ase": ase_load,
}


def write_cube(path, n, layout="pp.x"):
    """A smooth periodic potential in Ry with some noise, laid out as pp.x does (six
    values a line throughout), as Gaussian's cubegen and VESTA do ("columns": each
    run of nz values ends its own line, so most end in a short line), or as ASE does
    ("ase": one "%e" value a line)."""
    axis = np.arange(n) * (2 * np.pi / n)
    x, y, z = np.meshgrid(axis, axis, axis, indexing="ij", sparse=True)
    grid = 1.5 * np.cos(x) * np.cos(y) * np.cos(z) + 0.3 * np.sin(2 * x + z) - 0.25
    grid = grid + np.random.default_rng(n).normal(scale=0.01, size=grid.shape)
    values = grid.ravel()
    spacing = 10.26 / n
    header = [
        " Cubefile created from PWScf calculation",
        "Contains the selected quantity on a FFT grid",
        "    2    0.000000    0.000000    0.000000",
        f"{n:5d}{spacing:12.6f}{0:12.6f}{0:12.6f}",
        f"{n:5d}{0:12.6f}{spacing:12.6f}{0:12.6f}",
        f"{n:5d}{0:12.6f}{0:12.6f}{spacing:12.6f}",
        "   14   14.000000    0.000000    0.000000    0.000000",
        "   14   14.000000    2.565000    2.565000    2.565000",
    ]
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        if layout == "ase":
            np.savetxt(f, values, fmt="%e")
            return
        runs = values.reshape(-1, n) if layout == "columns" else values.reshape(1, -1)
        for run in runs:
            whole = len(run) // 6 * 6
            np.savetxt(f, run[:whole].reshape(-1, 6), fmt="%13.5E", delimiter="")
            if whole < len(run):
                f.write("".join(f"{v:13.5E}" for v in run[whole:]) + "\n")


def best_time(loader, path, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        loader(path)
        best = min(best, time.perf_counter() - start)
    return best


def peak_memory(loader, cube):
    """Growth of the peak resident memory (bytes) while `loader` reads `cube`,
    in a fresh process that has already imported every module involved."""
    command = [sys.executable, __file__, "--peak", loader, str(cube)]
    out = subprocess.run(command, check=True, capture_output=True, text=True)
    return int(out.stdout)


def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def report_peak(loader, cube):
    # Restart the high-water mark from the current resident size (Linux), so
    # that what the imports used and freed does not hide the loader's peak.
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = resident_kib("VmRSS")
    result = LOADERS[loader](cube)
    print((resident_kib("VmHWM") - before) * 1024)
    del result


def line_road():
    """Which way the reader takes through fixed-width lines on this processor."""
    try:
        flags = next(line for line in Path("/proc/cpuinfo").read_text().splitlines()
                     if line.startswith("flags")).split()
    except (OSError, StopIteration):
        return "unknown"
    wide = {"avx512f", "avx512bw", "avx512dq", "avx512vl", "avx512vbmi"}
    if wide <= set(flags):
        return "AVX-512, four slots a register"
    return "AVX2, two slots a register" if "avx2" in flags else "slot by slot"


def main():
    print(f"Fixed-width lines read: {line_road()}.")
    print(f"{'grid':>6} {'file MB':>8} {'tarvik s':>9} {'python s':>9} {'ase s':>8} "
          f"{'x python':>9} {'x ase':>7}  {'peak/(file+output)':>19} {'python':>7} {'ase':>6}")
    with tempfile.TemporaryDirectory() as folder:
        for n in SIZES:
            cube = Path(folder) / f"grid{n}.cube"
            write_cube(cube, n)
            tensor, unit = load_potgrid_grid(str(cube))
            expected, _ = ref.load(str(cube))
            assert unit == "eV" and tensor.shape == (1, 1, n, n, n)
            assert torch.equal(tensor.view(torch.int32), expected.view(torch.int32)), "outputs differ"
            slow = 2 if n == 200 else 3
            ours = best_time(LOADERS["tarvik"], str(cube), 7)
            plain = best_time(LOADERS["python"], str(cube), slow)
            ase = best_time(LOADERS["ase"], str(cube), slow)
            size = cube.stat().st_size
            budget = size + 4 * n**3
            peaks = {name: peak_memory(name, cube) / budget for name in LOADERS}
            print(f"{n:>4}^3 {size / 1e6:8.1f} {ours:9.4f} {plain:9.3f} {ase:8.3f} "
                  f"{plain / ours:9.1f} {ase / ours:7.1f}  {peaks['tarvik']:19.2f} "
                  f"{peaks['python']:7.2f} {peaks['ase']:6.2f}")
        print("\nOther layouts at 200^3 (x the plain Python way):")
        for layout in ("columns", "ase"):
            cube = Path(folder) / f"{layout}.cube"
            write_cube(cube, 200, layout)
            tensor, _ = load_potgrid_grid(str(cube))
            expected, _ = ref.load(str(cube))
            assert torch.equal(tensor.view(torch.int32), expected.view(torch.int32)), "outputs differ"
            ours = best_time(LOADERS["tarvik"], str(cube), 7)
            plain = best_time(LOADERS["python"], str(cube), 2)
            print(f"  {layout:>8}: tarvik {ours:.4f} s, python {plain:.3f} s, {plain / ours:.1f}x")
    print("Outputs of tarvik and the plain Python way are identical bit for bit.")
    print("Targets at 200^3: 30x the Python way, 5x ASE, peak memory at most 1.5 x (file + output).")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--peak"]:
        report_peak(*sys.argv[2:])
    else:
        main()
