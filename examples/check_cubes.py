#!/usr/bin/env python3
"""Sanity-check the Quantum ESPRESSO cube files in this folder.

Parses each cube with nothing but numpy, confirms that the grid spans
exactly one primitive cell (voxel vector x count == lattice vector read
from the matching POSCAR), and prints the muon energy -V at the
interstitial high-symmetry sites so a regression in the data shows up
as a changed ordering of sites.

    python3 examples/check_cubes.py
"""
import sys
from pathlib import Path

import numpy as np

BOHR_ANG = 0.52917720859  # the value QE 6.7 itself uses
RY_EV = 13.605698066

HERE = Path(__file__).resolve().parent

# Primitive-fractional coordinates; both cells are built from QE's
# ibrav=2 vectors with an atom at the origin.
SITES = {
    "cu": {
        "octahedral O": (0.50, 0.50, 0.50),
        "tetrahedral T": (0.25, 0.25, 0.25),
    },
    "si": {
        "bond centre BC": (0.125, 0.125, 0.125),
        "tetrahedral T (4 Si at 1/4)": (0.50, 0.50, 0.50),
        "hexagonal H": (0.625, 0.625, 0.625),
        "tetrahedral T (4 Si at 0)": (0.75, 0.75, 0.75),
    },
}


def read_cube(path):
    with open(path) as fh:
        lines = fh.read().splitlines()
    natoms, *origin = lines[2].split()
    natoms = int(natoms)
    counts, axes = [], []
    for line in lines[3:6]:
        n, *vec = line.split()
        counts.append(int(n))
        axes.append([float(v) for v in vec])
    atoms = []
    for line in lines[6:6 + abs(natoms)]:
        z, _charge, *xyz = line.split()
        atoms.append((int(z), [float(v) for v in xyz]))
    values = np.array(" ".join(lines[6 + abs(natoms):]).split(), dtype=float)
    return {
        "origin": np.array(origin, dtype=float),
        "counts": np.array(counts),
        "voxel": np.array(axes),
        "atoms": atoms,
        "values": values,
    }


def read_poscar(path):
    lines = Path(path).read_text().splitlines()
    scale = float(lines[1])
    lattice = np.array([[float(v) for v in line.split()[:3]] for line in lines[2:5]])
    return scale * lattice


def trilinear(grid, frac):
    """Periodic trilinear interpolation; grid point (i,j,k) is at (i,j,k)/n."""
    n = np.array(grid.shape)
    x = (np.asarray(frac) % 1.0) * n
    i0 = np.floor(x).astype(int)
    t = x - i0
    out = 0.0
    for corner in np.ndindex(2, 2, 2):
        c = np.array(corner)
        w = np.prod(np.where(c == 1, t, 1.0 - t))
        idx = tuple((i0 + c) % n)
        out += w * grid[idx]
    return out


def check(name):
    cube = read_cube(HERE / name / f"{name}_potential.cube")
    lattice_bohr = read_poscar(HERE / name / "POSCAR") / BOHR_ANG
    counts = cube["counts"]
    spanned = cube["voxel"] * counts[:, None]
    ok_axes = np.allclose(spanned, lattice_bohr, atol=1e-4)
    ok_count = cube["values"].size == counts.prod()
    print(f"== {name}: grid {tuple(int(c) for c in counts)}, {cube['values'].size} values "
          f"({'ok' if ok_count else 'MISMATCH'}), "
          f"voxel x count == POSCAR lattice: {'ok' if ok_axes else 'MISMATCH'}")
    print("   atoms:", ", ".join(f"Z={z} at {xyz}" for z, xyz in cube["atoms"]))
    if not (ok_axes and ok_count):
        return False

    # z runs fastest in a cube file, so a C-order reshape gives grid[ix,iy,iz]
    v = cube["values"].reshape(tuple(counts))
    print(f"   V range {v.min():.4f} .. {v.max():.4f} Ry;"
          f" mean {v.mean():.4f} Ry")
    rows = []
    for label, frac in SITES[name].items():
        idx = tuple(np.rint(np.array(frac) * counts).astype(int) % counts)
        rows.append((trilinear(v, frac), v[idx], label, frac))
    for vt, vg, label, frac in sorted(rows, key=lambda r: -r[0]):
        print(f"   {label:30s} {str(frac):22s} V = {vt:8.4f} Ry"
              f" (nearest grid {vg:8.4f}),  -V = {-vt * RY_EV:8.3f} eV")
    print(f"   lowest muon energy among these: {max(rows)[2]}")
    return True


if __name__ == "__main__":
    names = sys.argv[1:] or ["cu", "si"]
    sys.exit(0 if all([check(n) for n in names]) else 1)
