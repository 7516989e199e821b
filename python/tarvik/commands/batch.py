"""`tarvik batch`: many crystals, from structure files (and their grids, where given) to one table of sites."""

from __future__ import annotations

import argparse
import dataclasses
import sys
from pathlib import Path


def add_parser(commands) -> argparse.ArgumentParser:
    p = commands.add_parser(
        "batch",
        help="predict the muon sites of many crystals on a Dask cluster",
        description="Predict the muon sites of many crystals, each a task on a Dask cluster (local "
        "processes by default). A crystal without a potential grid beside it (a cube file named like "
        "the structure, e.g. cu_potential.cube beside Cu.cif) first goes through Quantum ESPRESSO. "
        "Finished crystals are kept by content, so a rerun or a restart skips them.",
    )
    p.add_argument("structures", nargs="+", type=Path, help="CIF or POSCAR files, or folders of them")
    p.add_argument("--params", type=Path, help="TOML parameter file: [dft], [predict], [fields] and [cluster] tables (docs/batch.md)")
    p.add_argument("--out", type=Path, default=Path("tarvik-batch"), help="output folder (default: ./tarvik-batch)")
    p.add_argument("--workers", type=int, help="local worker processes, or SLURM/PBS jobs (default: from the cores)")
    p.add_argument("--mpi-ranks", type=int, help="MPI ranks of each crystal's QE run (default: the cores left per worker)")
    p.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://host:8786")
    p.add_argument("--pseudo-dir", type=Path, action="append", default=[],
                   help="folder of your own UPF pseudopotentials, searched before Debian's (repeatable)")
    p.add_argument("--fields", action="store_true",
                   help="add the fields step's per-site numbers (nuclear dipolar widths) to the table")
    p.add_argument("--dft-always", action="store_true", help="run QE even where a grid lies beside the structure")
    return p


def run(args: argparse.Namespace) -> int:
    from tarvik.batch.crystals import gather
    from tarvik.batch.params import read_params
    from tarvik.batch.runner import run_batch

    try:
        params = read_params(args.params)
        given = {"workers": args.workers, "mpi_ranks": args.mpi_ranks}
        if args.scheduler:
            given |= {"kind": "scheduler", "address": args.scheduler}
        params.cluster = dataclasses.replace(params.cluster, **{k: v for k, v in given.items() if v is not None})
        params.dft.pseudo_dirs = args.pseudo_dir + params.dft.pseudo_dirs
        if args.fields and params.fields is None:
            params.fields = {}
        crystals = gather(args.structures, use_grids=not args.dft_always)
        result = run_batch(crystals, params, args.out)
    except (OSError, ValueError, RuntimeError) as exc:
        print(f"tarvik: error: {exc}", file=sys.stderr)
        return 1
    done, cached, failed = (result.count(s) for s in ("done", "cached", "failed"))
    print(f"\n{done} crystal(s) computed, {cached} finished earlier, {failed} failed; {result.seconds:.1f} s")
    print(f"Tables: {', '.join(str(t) for t in result.tables)}")
    return 1 if failed else 0
