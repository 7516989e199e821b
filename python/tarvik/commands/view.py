"""`tarvik view`: the results window on a finished run."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path


def add_parser(commands) -> argparse.ArgumentParser:
    p = commands.add_parser(
        "view",
        help="open the results window on a finished run",
        description="Open the results window on a finished run: its sites in 3D, in a table and in detail.",
    )
    p.add_argument("record", type=Path, help="the run's <stem>_run.json, or the output folder holding it")
    p.add_argument("--screenshot", type=Path, help="save the window as a PNG and exit")
    return p


def record_file(path: Path) -> Path:
    if not path.is_dir():
        return path
    found = sorted(path.glob("*_run.json"))
    if len(found) != 1:
        raise FileNotFoundError(
            f"{path} holds {len(found)} run records (*_run.json); name the one to open"
        )
    return found[0]


def run(args: argparse.Namespace) -> int:
    from tarvik.gui.display import display_problem
    from tarvik.gui.run_record import load_record

    try:
        path = record_file(args.record)
        record = load_record(path)
    except (OSError, ValueError) as exc:
        print(f"tarvik: error: {exc}", file=sys.stderr)
        return 1
    problem = display_problem()
    if problem:
        print(f"tarvik: error: cannot open the results window: {problem}", file=sys.stderr)
        return 1

    from tarvik.gui.launch import application, open_window, screenshot

    window = open_window(record, path)
    if args.screenshot:
        print(f"Saved {screenshot(window, args.screenshot)}")
        return 0
    return application().exec()
