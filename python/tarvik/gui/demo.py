"""Predict the muon sites of a bundled example and open the results window on them.

    python -m tarvik.gui.demo [--example cu|si] [--screenshot FILE]

The sites come from a real run of `tarvik predict` on the bundled potential,
written to a scratch folder.  ``--screenshot`` saves the window as a PNG
once it has been drawn, then exits.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path


def predict_example(name: str, output: Path) -> Path:
    """Runs the bundled example `name` into `output` and returns its run record."""
    from tarvik.cli import main as tarvik
    from tarvik.gui.launch import newest_record

    status = tarvik(["predict", "--example", name, "--out", str(output)])
    record = newest_record(output)
    if status != 0 or record is None:
        raise RuntimeError(f"the {name} example run failed (exit {status}) or wrote no run record")
    return record


def main(argv: list[str] | None = None) -> int:
    from tarvik.bundled import EXAMPLES

    parser = argparse.ArgumentParser(prog="python -m tarvik.gui.demo", description=__doc__.splitlines()[0])
    parser.add_argument("--example", choices=sorted(EXAMPLES), default="cu", help="bundled example (default: cu)")
    parser.add_argument("--screenshot", type=Path, help="save the window as a PNG and exit")
    args = parser.parse_args(argv)

    from tarvik.gui.display import display_problem

    problem = display_problem()
    if problem:
        print(f"cannot open the results window: {problem}", file=sys.stderr)
        return 1

    from tarvik.gui.launch import application, open_window, screenshot
    from tarvik.gui.run_record import load_record

    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as scratch:
        path = predict_example(args.example, Path(scratch))
        window = open_window(load_record(path), path)
        window.screenshot_path = Path.cwd() / path.name.replace("_run.json", "_results.png")
        if args.screenshot:
            print(f"Saved {screenshot(window, args.screenshot)}")
            return 0
        return application().exec()


if __name__ == "__main__":
    sys.exit(main())
