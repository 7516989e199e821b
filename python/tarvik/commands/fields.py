"""`tarvik fields`: what the muon feels at each site of a finished run, or at sites given by hand."""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import numpy as np


def add_parser(commands) -> argparse.ArgumentParser:
    p = commands.add_parser(
        "fields",
        help="nuclear dipolar widths, local magnetic fields and spin-dynamics inputs at the muon sites",
        description="Nuclear dipolar Kubo–Toyabe widths, the local field in an ordered magnet and muspinsim "
        "inputs at every site of a run record (or at sites given by hand on a structure file). The record "
        "gets a 'fields' entry per site; a CSV table and figures are written beside it.",
    )
    p.add_argument("source", type=Path, help="the run's <stem>_run.json, or a CIF/POSCAR file with --site")
    p.add_argument("--site", nargs=3, type=float, action="append", default=[], metavar=("X", "Y", "Z"),
                   help="a muon site by hand, fractional coordinates of the cell (repeatable)")
    magnet = p.add_argument_group("ordered magnet (one of)")
    magnet.add_argument("--mcif", type=Path, help="magnetic structure as a magCIF file")
    magnet.add_argument("--moment", nargs=4, action="append", default=[], metavar=("ELEMENT", "MX", "MY", "MZ"),
                        help="moment of every atom of ELEMENT, Cartesian μB (repeatable)")
    magnet.add_argument("--moments", type=Path,
                        help="text file, one row per atom of the cell: mx my mz [imx imy imz] (Cartesian μB; "
                        "the imaginary part of a Fourier component is optional)")
    p.add_argument("--k", nargs=3, type=float, default=(0.0, 0.0, 0.0), metavar=("KX", "KY", "KZ"),
                   help="propagation vector of --moment/--moments, reciprocal-lattice units (default: 0 0 0)")
    p.add_argument("--contact", type=float, default=0.0, help="contact coupling A, Å⁻³ (default: 0)")
    p.add_argument("--lorentz-radius", type=float,
                   help="fixed Lorentz sphere radius, Å (default: grown from 100 Å until converged to 10⁻⁴ T)")
    p.add_argument("--direction", nargs=3, type=float, default=(0.0, 0.0, 1.0), metavar=("X", "Y", "Z"),
                   help="transverse field direction, Cartesian (default: 0 0 1)")
    p.add_argument("--quadrupolar-radius", type=float, default=0.0,
                   help="nuclei with I > ½ within this distance of the muon, Å, are quantised along their bond "
                   "by the muon's electric field gradient (default: 0, off)")
    p.add_argument("--efg-enhancement", type=float, default=0.0,
                   help="write muspinsim quadrupolar terms from the muon's point charge times this factor "
                   "(default: 0, none)")
    p.add_argument("--max-dimension", type=int, default=256,
                   help="largest spin-system dimension of a muspinsim input (default: 256)")
    p.add_argument("--no-simulate", action="store_true", help="write muspinsim inputs without running them")
    p.add_argument("--out", type=Path, help="output folder (default: the record's folder, or ./tarvik-output)")
    return p


def load_source(args) -> tuple[dict, Path | None]:
    """The record to add fields to and the file it came from (None for a structure file)."""
    from tarvik.fields.step import hand_site, record_structure

    if args.source.suffix.lower() == ".json":
        from tarvik.gui.run_record import load_record

        record, path = load_record(args.source), args.source
    else:
        from pymatgen.core import Structure

        if not args.source.is_file():
            raise FileNotFoundError(f"structure file not found: {args.source}")
        if not args.site:
            raise ValueError("a structure file needs at least one --site")
        structure = Structure.from_file(str(args.source))
        record = {"structure": {"formula": structure.composition.reduced_formula,
                                "lattice_angstrom": structure.lattice.matrix.tolist(),
                                "species": [s.specie.symbol for s in structure],
                                "frac_coords": structure.frac_coords.tolist()},
                  "sites": []}
        path = None
    structure = record_structure(record)
    record["hand_sites"] = [hand_site(structure, frac, f"H{i}") for i, frac in enumerate(args.site, start=1)]
    return record, path


def magnet_from(args, record):
    from tarvik.fields.magnetic import MagneticStructure

    given = [bool(args.mcif), bool(args.moment), bool(args.moments)]
    if sum(given) > 1:
        raise ValueError("give the magnetic structure once: --mcif, --moment or --moments")
    if args.mcif:
        return MagneticStructure.from_mcif(args.mcif)
    s = record["structure"]
    if args.moments:
        rows = np.atleast_2d(np.loadtxt(args.moments, ndmin=2))
        if rows.shape not in ((len(s["species"]), 3), (len(s["species"]), 6)):
            raise ValueError(f"{args.moments}: expected {len(s['species'])} rows of 3 or 6 numbers, got shape {rows.shape}")
        moments = rows[:, :3] + (1j * rows[:, 3:] if rows.shape[1] == 6 else 0)
    elif args.moment:
        by_element = {}
        for element, *vector in args.moment:
            if element not in s["species"]:
                raise ValueError(f"--moment names {element!r}, which is not in the structure ({sorted(set(s['species']))})")
            by_element[element] = [float(v) for v in vector]
        moments = [by_element.get(e, [0.0, 0.0, 0.0]) for e in s["species"]]
    else:
        return None
    return MagneticStructure.from_moments(s["lattice_angstrom"], s["species"], s["frac_coords"], moments, args.k)


def run(args: argparse.Namespace) -> int:
    from tarvik.fields.step import FieldOptions, add_fields

    try:
        record, path = load_source(args)
        magnet = magnet_from(args, record)
        options = FieldOptions(direction=tuple(args.direction), quadrupolar_radius=args.quadrupolar_radius,
                               contact_coupling=args.contact, lorentz_radius=args.lorentz_radius,
                               max_dimension=args.max_dimension, efg_enhancement=args.efg_enhancement,
                               simulate=not args.no_simulate)
        output = args.out or (path.parent if path else Path("tarvik-output"))
        stem = path.name.removesuffix("_run.json").removesuffix(".json") if path else args.source.stem
        files = add_fields(record, output, stem, options, magnet)
    except (OSError, ValueError) as exc:
        print(f"tarvik: error: {exc}", file=sys.stderr)
        return 1
    target = output / f"{stem}_run.json" if path is None or args.out else path
    record.setdefault("files", []).extend(
        {"path": str(f), "format": f.suffix.lstrip("."), "opens_in": OPENS_IN.get(f.suffix, "a text editor")}
        for f in files)
    target.write_text(json.dumps(record, indent=1), encoding="utf-8")
    print(f"Files: {', '.join(str(f) for f in [target, *files])}")
    return 0


OPENS_IN = {".csv": "a spreadsheet, pandas", ".png": "any image viewer", ".in": "muspinsim"}
