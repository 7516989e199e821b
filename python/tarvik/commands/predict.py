"""`tarvik predict`: one crystal from structure and grid to ranked sites and files."""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from tarvik.bundled import EXAMPLES, example_density, example_files
from tarvik.predict.parameter_file import coerce, parse_zval, read_parameter_file
from tarvik.predict.settings import GRID_HOLDS, RANKINGS, SETTINGS, Settings

CUBE_SUFFIXES = (".cube", ".cub")
# Options whose name on the command line differs from the setting's.
OPTION_NAMES = {"output": ("--out", "--output")}
CHOICES = {"grid_holds": GRID_HOLDS, "rank_by": RANKINGS}


class UsageError(ValueError):
    """Options that do not go together."""


def add_parser(commands) -> argparse.ArgumentParser:
    p = commands.add_parser(
        "predict",
        help="find, relax and rank muon sites from a valence density or a potential grid",
        description="Find, relax and rank muon sites. Give a structure with --density (the unperturbed "
        "electrostatic potential of the density and the ions) or --grid (a DFT potential), or a cube file alone "
        "(its atoms and cell are the structure, its values the potential); with none, a bundled example runs "
        "from its density (copper unless --example says otherwise). Every option can also be a key of a "
        "--config file.",
    )
    p.add_argument("structure", nargs="?", type=Path, help=_help("structure"))
    for name in SETTINGS:
        if name == "structure":
            continue
        names = OPTION_NAMES.get(name, ("--" + name.replace("_", "-"),))
        extra = {"choices": CHOICES[name]} if name in CHOICES else {}
        p.add_argument(*names, dest=name, type=_parser_type(name), default=argparse.SUPPRESS, help=_help(name), **extra)
    p.add_argument("--example", choices=sorted(EXAMPLES), default=argparse.SUPPRESS,
                   help="run a bundled example (no structure or grid may be given); default cu")
    p.add_argument("--example-grid", action="store_true",
                   help="run the bundled example on its potential grid instead of its density")
    p.add_argument("--config", type=Path, help="TOML parameter file, or the _run.json record of an earlier run; "
                   "options given on the command line win")
    p.add_argument("--show", action="store_true", help="open the 3D viewer on the result")
    return p


def _help(name: str) -> str:
    spec = SETTINGS[name]
    unit = spec.metadata["unit"]
    text = spec.metadata["help"]
    if spec.default is not None:
        text += f" (default: {spec.default}{' ' + unit if unit else ''})"
    elif unit:
        text += f", in {unit}"
    return text.replace("%", "%%")


def _parser_type(name: str):
    def convert(text: str):
        try:
            if name == "zval":
                return parse_zval(text)
            kind = str(SETTINGS[name].type)
            if kind.startswith("int"):
                return int(text)
            if kind.startswith("float"):
                return float(text)
            return coerce(name, text, Path())
        except ValueError as exc:
            raise argparse.ArgumentTypeError(str(exc) if name == "zval" else f"not a valid value: {text!r}") from None

    return convert


def settings_from(args: argparse.Namespace) -> tuple[Settings, str | None]:
    """The run's settings, from defaults, then the parameter file, then the command line; and the example run."""
    given = {name: getattr(args, name) for name in SETTINGS if getattr(args, name, None) is not None}
    values = read_parameter_file(args.config) if args.config else {}
    values.update(given)
    example = getattr(args, "example", None)
    inputs = [name for name in ("structure", "grid", "density") if values.get(name) is not None]
    if getattr(args, "example_grid", False) and inputs:
        raise UsageError("--example-grid runs a bundled example on its potential grid; give --grid GRID "
                         "for your own structure")
    if example is not None and inputs:
        raise UsageError(f"--example {example} runs the bundled files; it cannot be combined with "
                         f"{', '.join('--' + n if n != 'structure' else 'a structure file' for n in inputs)}")
    if not inputs:
        example = example or "cu"
        if getattr(args, "example_grid", False):
            values["structure"], values["grid"] = example_files(example)
        else:
            values["structure"] = example_files(example)[0]
            values["density"], charges = example_density(example)
            values["zval"] = {**charges, **(values.get("zval") or {})}
    elif values.get("structure") is None:
        raise UsageError(f"--{inputs[0]} needs the structure of the DFT run: "
                         "tarvik predict STRUCTURE --grid GRID (or a cube file alone as STRUCTURE)")
    elif values.get("grid") is None and values.get("density") is None:
        if values["structure"].suffix.lower() not in CUBE_SUFFIXES:
            raise UsageError("a potential is needed: --grid GRID (or --density DENSITY), "
                             "or give a cube file alone")
        values["grid"] = values["structure"]
    return Settings(**values), example


def run(args: argparse.Namespace) -> int:
    from tarvik.predict.report import site_table
    from tarvik.predict.run import predict
    from tarvik.predict.settings import check

    try:
        settings, example = settings_from(args)
        check(settings)
    except (OSError, ValueError) as exc:
        print(f"tarvik predict: error: {exc}", file=sys.stderr)
        return 2
    if example is not None:
        print(f"[Example] {example}: {settings.structure.name} with {(settings.density or settings.grid).name}")

    started = time.perf_counter()
    try:
        result = predict(settings, argv=["tarvik", *getattr(args, "argv", [])])
    except KeyboardInterrupt:
        print("\ntarvik: interrupted; nothing written", file=sys.stderr)
        return 130
    except (OSError, ValueError) as exc:
        print(f"tarvik: error: {exc}", file=sys.stderr)
        return 1

    print(f"\n{result.summary}")
    print(site_table(result, settings))
    profile, structure = result.profile, result.structure
    print(f"\nSurface muons ({profile.energy_initial:g} MeV) stop at {profile.mean_depth:.1f} ± "
          f"{profile.straggle:.1f} mg/cm² (≈ {profile.mean_depth / structure.density * 10:.0f} µm) "
          f"in {structure.composition.reduced_formula}")
    if result.write_error is not None:
        print(f"tarvik: error: nothing was written to {settings.output}: {result.write_error}", file=sys.stderr)
        return 1
    print(f"Files: {', '.join(str(f['path']) for f in result.files)}")
    print(f"Done in {time.perf_counter() - started:.1f} s")

    if args.show:
        from tarvik.gui.launch import show_run

        return show_run(settings.output)
    return 0
