"""The default run (`tarvik predict`: copper from its density) in a fresh process, stage by stage.

Each run is a fresh interpreter, as a user starts it. Reported per stage: CPU
time (user + sys), which a machine shared with other work inflates far less
than wall time; then the CPU time of importing, in another fresh process,
exactly the modules the run imported, and how many those are.

Against the plain way of the same run: the POSCAR read by pymatgen's own
reader (which imports its whole VASP package, and with it scipy.signal and
scipy.stats) and the pictures asking the model for one point at a time.
Both give the same sites, table and files.

    PYTHONPATH=python .venv/bin/python bench/bench_run.py [--repeat 3]
"""

import argparse
import contextlib
import importlib
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STAGES = (
    ("start-up", "interpreter and the command line"),
    ("structure", "read and symmetrised (pymatgen, ASE, spglib imported)"),
    ("model", "UEP model from the density"),
    ("starts", "start points"),
    ("relaxation", "relaxing every start"),
    ("outputs", "files, pictures and the record (matplotlib imported)"),
)
# The log line that closes each stage after the start-up.
CLOSED_BY = {"[Structure]": "structure", "[Model]": "model", "[Sites]": "starts", "[Relax]": "relaxation"}


def cpu() -> float:
    return time.process_time()


def plain_way() -> None:
    """The run as it read structures and drew pictures before: pymatgen's POSCAR reader, one point per call."""
    from tarvik.loader import CrystalData
    from tarvik.predict import run

    chosen = run.energy_model
    run.read_structure = lambda path: CrystalData.from_file(path).structure

    def point_by_point(settings, crystal, log):
        model, description = chosen(settings, crystal, log)
        return (lambda frac: model(frac)), description

    run.energy_model = point_by_point


def one_run(way: str, output: Path) -> dict:
    """CPU seconds per stage of one run in this process, and the modules it imported."""
    import tarvik.commands.predict as command
    from tarvik.predict.run import predict

    if way == "plain":
        plain_way()
    args = command.add_parser(argparse.ArgumentParser().add_subparsers()).parse_args(["--out", str(output)])
    settings, _ = command.settings_from(args)
    marks = {"start-up": cpu()}

    def log(line: str) -> None:
        for prefix, stage in CLOSED_BY.items():
            if line.startswith(prefix):
                marks[stage] = cpu()

    result = predict(settings, log=log)
    marks["outputs"] = cpu()
    seconds, before = {}, 0.0
    for stage, _ in STAGES:
        seconds[stage] = marks[stage] - before
        before = marks[stage]
    return {"seconds": seconds, "total": before, "modules": list(sys.modules),
            "sites": [site["label"] for site in result.site_records]}


def import_only(modules: list[str]) -> float:
    started = cpu()
    for name in modules:
        # A few entries of sys.modules are registered by their packages, not importable by name.
        with contextlib.suppress(ModuleNotFoundError):
            importlib.import_module(name)
    return cpu() - started


def fresh(*args: str) -> dict:
    out = subprocess.run([sys.executable, __file__, *args], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def measure(way: str, scratch: Path) -> dict:
    run = fresh("--worker", way, str(scratch / way))
    listing = scratch / f"{way}_modules.json"
    listing.write_text(json.dumps(run["modules"]))
    run["imports"] = fresh("--imports", str(listing))["seconds"]
    return run


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each way, alternating; medians reported")
    parser.add_argument("--worker", nargs=2, metavar=("WAY", "OUT"), help=argparse.SUPPRESS)
    parser.add_argument("--imports", metavar="LIST", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(one_run(args.worker[0], Path(args.worker[1]))))
        return
    if args.imports:
        print(json.dumps({"seconds": import_only(json.loads(Path(args.imports).read_text()))}))
        return

    runs = {"plain": [], "tarvik": []}
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(args.repeat):
            for way, listing in runs.items():
                listing.append(measure(way, Path(scratch)))
    if runs["plain"][0]["sites"] != runs["tarvik"][0]["sites"]:
        sys.exit("the two ways found different sites")

    def median(way, key, stage=None):
        return statistics.median(r[key][stage] if stage else r[key] for r in runs[way])

    print(f"copper run (`tarvik predict`), fresh process, CPU time (user + sys), median of {args.repeat}")
    print(f"{'stage':<12} {'plain way/s':>11} {'tarvik/s':>9} {'ratio':>6}  what")
    for stage, what in STAGES:
        plain, ours = median("plain", "seconds", stage), median("tarvik", "seconds", stage)
        print(f"{stage:<12} {plain:11.2f} {ours:9.2f} {plain / ours:6.1f}  {what}")
    plain, ours = median("plain", "total"), median("tarvik", "total")
    print(f"{'whole run':<12} {plain:11.2f} {ours:9.2f} {plain / ours:6.1f}")
    plain, ours = median("plain", "imports"), median("tarvik", "imports")
    print(f"{'imports':<12} {plain:11.2f} {ours:9.2f} {plain / ours:6.1f}  the run's modules alone, "
          f"{len(runs['plain'][0]['modules'])} and {len(runs['tarvik'][0]['modules'])} of them")


if __name__ == "__main__":
    main()
