"""Command line: `tarvik <command>` (also `python -m tarvik <command>`)."""

from __future__ import annotations

import argparse
import importlib
import sys

from tarvik import __version__

# Each name is a module tarvik.commands.<name> with add_parser(subparsers) and run(args) -> int.
COMMANDS = ("predict", "view", "batch", "fields")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="tarvik", description="Predict muon stopping sites in a crystal.")
    parser.add_argument("--version", action="version", version=f"tarvik {__version__}")
    commands = parser.add_subparsers(dest="command")
    for name in COMMANDS:
        importlib.import_module(f"tarvik.commands.{name}").add_parser(commands)
    return parser


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_help()
        return 0
    # The run record keeps the command line that made it.
    args.argv = argv
    return importlib.import_module(f"tarvik.commands.{args.command}").run(args)
