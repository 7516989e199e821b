"""`tarvik predict`: one crystal from structure and grid to ranked sites and files."""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from tarvik.bundled import EXAMPLES, example_files


def add_parser(commands) -> argparse.ArgumentParser:
    p = commands.add_parser(
        "predict",
        help="find, relax and rank muon sites on a potential grid",
        description="Find, relax and rank muon sites on a potential grid. Without a structure "
        "and grid it runs a bundled example (copper by default).",
    )
    p.add_argument("structure", nargs="?", type=Path, help="CIF or POSCAR file")
    p.add_argument("--grid", type=Path, help="potential grid (.cube, .cub, .npy, .npz) on the structure's cell")
    p.add_argument("--example", choices=sorted(EXAMPLES), default="cu", help="bundled example when no structure is given")
    p.add_argument("--units", default="Ry", help="energy unit of the grid values (default: Ry)")
    p.add_argument(
        "--grid-holds", choices=("electron", "muon"), default="electron",
        help="'electron': the grid is the electron's potential energy, as pp.x writes it, and the "
        "muon feels its negative (default); 'muon': the grid already is the muon's energy",
    )
    p.add_argument("--grid-res", type=int, default=8, help="candidate scan points per axis (default: 8)")
    p.add_argument("--min-distance", type=float, default=1.0, help="skip and drop sites closer than this to an atom, Å (default: 1.0)")
    p.add_argument("--merge-tol", type=float, default=0.05, help="fractional distance under which sites are the same (default: 0.05)")
    p.add_argument("--temperature", type=float, default=300.0, help="for the Boltzmann confidence, K (default: 300)")
    p.add_argument("--max-iter", type=int, default=100, help="relaxation iterations per start (default: 100)")
    p.add_argument("--out", type=Path, default=Path("tarvik-output"), help="output folder (default: ./tarvik-output)")
    p.add_argument("--show", action="store_true", help="open the 3D viewer on the result")
    return p


def run(args: argparse.Namespace) -> int:
    from tarvik.predict.report import site_table
    from tarvik.predict.run import Settings, predict

    if args.structure is None:
        structure, grid = example_files(args.example)
        print(f"[Example] {args.example}: {structure.name} with {grid.name}")
    elif args.grid is None:
        print("tarvik: error: --grid is needed with a structure file", file=sys.stderr)
        return 2
    else:
        structure, grid = args.structure, args.grid

    settings = Settings(
        structure=structure, grid=grid, output=args.out, units=args.units,
        sign=-1.0 if args.grid_holds == "electron" else 1.0, grid_res=args.grid_res,
        min_distance=args.min_distance, merge_tol=args.merge_tol,
        temperature=args.temperature, max_iter=args.max_iter,
    )
    started = time.perf_counter()
    try:
        result = predict(settings)
    except (OSError, ValueError) as exc:
        print(f"tarvik: error: {exc}", file=sys.stderr)
        return 1

    lowest = result.sites[0].energy
    sites = f"{len(result.sites)} distinct muon site" + ("" if len(result.sites) == 1 else "s")
    print(f"\n{result.crystal.formula} ({result.spacegroup}): {sites}, "
          f"lowest first (T = {settings.temperature:g} K)")
    print(site_table(result.sites, lowest, result.soft_modes))
    profile = result.profile
    density = result.crystal.structure.density
    print(f"\nSurface muons ({profile.energy_initial:g} MeV) stop at {profile.mean_depth:.1f} ± "
          f"{profile.straggle:.1f} mg/cm² (≈ {profile.mean_depth / density * 10:.0f} µm) in {profile.material}")
    print(f"Files: {', '.join(str(f) for f in result.files)}")
    print(f"Done in {time.perf_counter() - started:.1f} s")

    if args.show:
        from tarvik.gui.launch import show_run

        return show_run(settings.output)
    return 0
