"""Exporter speed: tarvik.exporter against a plain Python writer of the same layouts.

A 200-atom crystal in a (5, 5, 5) supercell with 50 muon sites is written in
all five formats by both; the files must be byte-identical.  Prints the best
of several runs per format and the ratio.

    PYTHONPATH=build/stage-exporter .venv/bin/python bench/bench_exporter.py
"""

import json
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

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


# --- the same layouts, written the straightforward Python way -----------------

def _cell_range(d):
    return range(-(d // 2), d - d // 2)


def _cell_parameters(crystal, dims):
    from pymatgen.core import Lattice

    lattice = Lattice(crystal.lattice_matrix * np.array(dims)[:, np.newaxis])
    return lattice.abc, lattice.angles


def _fractional_rows(crystal, dims, line):
    n = crystal.n_atoms_unit
    positions, symbols = crystal.positions[:n], crystal.symbols[:n]
    inverse = np.linalg.inv(crystal.lattice_matrix)
    offsets = [d // 2 for d in dims]
    scale = np.array(dims)
    rows, count = [], 0
    for nx in _cell_range(dims[0]):
        for ny in _cell_range(dims[1]):
            for nz in _cell_range(dims[2]):
                shift = np.array([nx + offsets[0], ny + offsets[1], nz + offsets[2]])
                for i in range(n):
                    count += 1
                    frac = (positions[i] @ inverse + shift) / scale
                    rows.append(line(f"{symbols[i]}{count}", symbols[i], frac))
    return rows, (np.array(offsets), scale)


def python_vesta(crystal, sites, dims):
    (a, b, c), (alpha, beta, gamma) = _cell_parameters(crystal, dims)
    lines = ["#VESTA_3.0.0", "TITLE", f"DeveVere Prediction: {crystal.formula}", "", "CRYSTAL",
             "SYMGRP", "  1 P 1", "LATTICE",
             f"  {a:.6f} {b:.6f} {c:.6f} {alpha:.4f} {beta:.4f} {gamma:.4f}", "REFPOS"]
    rows, (offsets, scale) = _fractional_rows(
        crystal, dims,
        lambda label, sym, f: f"  {label} {sym} 1.0 {f[0]:.6f} {f[1]:.6f} {f[2]:.6f} 0")
    lines += rows
    for k, site in enumerate(sites, 1):
        f = (site.frac_coords + offsets) / scale
        lines.append(f"  Mu{k} X 1.0 {f[0]:.6f} {f[1]:.6f} {f[2]:.6f} 0")
    lines += ["END", "", "STYLE", "END"]
    return "\n".join(lines)


def python_xyz(crystal, sites, dims):
    n = crystal.n_atoms_unit
    positions, symbols = crystal.positions[:n], crystal.symbols[:n]
    lines = [str(n * dims[0] * dims[1] * dims[2] + len(sites)),
             f"DeveVere Prediction: {crystal.formula} - Supercell {dims[0]}x{dims[1]}x{dims[2]}"]
    for nx in _cell_range(dims[0]):
        for ny in _cell_range(dims[1]):
            for nz in _cell_range(dims[2]):
                shift = np.array([nx, ny, nz]) @ crystal.lattice_matrix
                for i in range(n):
                    p = positions[i] + shift
                    lines.append(f"{symbols[i]} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
    for site in sites:
        p = site.cart_coords
        lines.append(f"Mu {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
    return "\n".join(lines)


def python_cif(crystal, sites, dims):
    (a, b, c), (alpha, beta, gamma) = _cell_parameters(crystal, dims)
    lines = [f"data_{crystal.formula.replace(' ', '')}_DeveVeres", "",
             f"_cell_length_a {a:.6f}", f"_cell_length_b {b:.6f}", f"_cell_length_c {c:.6f}",
             f"_cell_angle_alpha {alpha:.4f}", f"_cell_angle_beta {beta:.4f}",
             f"_cell_angle_gamma {gamma:.4f}", "",
             "_symmetry_space_group_name_H-M 'P 1'", "_symmetry_Int_Tables_number 1", "",
             "loop_", "_atom_site_label", "_atom_site_type_symbol",
             "_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"]
    rows, (offsets, scale) = _fractional_rows(
        crystal, dims,
        lambda label, sym, f: f"{label} {sym} {f[0]:.6f} {f[1]:.6f} {f[2]:.6f}")
    lines += rows
    for k, site in enumerate(sites, 1):
        f = (site.frac_coords + offsets) / scale
        lines.append(f"Mu{k} X {f[0]:.6f} {f[1]:.6f} {f[2]:.6f}")
    return "\n".join(lines)


def python_csv(crystal, sites, dims):
    elements = sorted(set(crystal.symbols[:crystal.n_atoms_unit]))
    header = ["Site", "Confidence_%", "Frac_X", "Frac_Y", "Frac_Z", "Cart_X", "Cart_Y", "Cart_Z",
              "Energy", "ZPE_eV"] + [f"{el}_dist_A" for el in elements]
    lines = [",".join(header)]
    for k, s in enumerate(sites, 1):
        row = [f"Site_{k}", f"{s.probability:.1f}",
               *(f"{x:.6f}" for x in s.frac_coords), *(f"{x:.6f}" for x in s.cart_coords),
               f"{s.energy:.4f}", f"{s.zpe:.4f}"]
        row += [str(s.distances.get(el, "N/A")) for el in elements]
        lines.append(",".join(row))
    return "\n".join(lines)


def python_json(crystal, sites, dims):
    n = crystal.n_atoms_unit
    doc = {
        "metadata": {"supercell_dims": dims},
        "structure": {
            "formula": crystal.formula,
            "space_group": crystal.space_group,
            "volume_ang3": crystal.volume,
            "n_atoms": n,
            "lattice": crystal.lattice_matrix.tolist(),
            "atoms": [{"symbol": crystal.symbols[i], "cart_coords": crystal.positions[i].tolist()}
                      for i in range(n)],
        },
        "muon_sites": [
            {"site_id": k, "confidence_percent": s.probability,
             "frac_coords": s.frac_coords.tolist(), "cart_coords": s.cart_coords.tolist(),
             "energy": s.energy, "zpe_ev": s.zpe, "distances_ang": s.distances,
             "symmetry_multiplicity": s.count,
             "supercell_index": getattr(s, "supercell_index", [0, 0, 0])}
            for k, s in enumerate(sites, 1)
        ],
    }
    return json.dumps(doc, indent=2)


PYTHON_WRITERS = {"vesta": python_vesta, "xyz": python_xyz, "cif": python_cif,
                  "csv": python_csv, "json": python_json}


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
