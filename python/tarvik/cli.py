"""Command line: `tarvik <command>` (also `python -m tarvik <command>`)."""

from __future__ import annotations

import argparse
import importlib

# Each name is a module tarvik.commands.<name> with add_parser(subparsers) and run(args) -> int.
COMMANDS = ("predict", "view")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="tarvik", description="Predict muon stopping sites in a crystal.")
    commands = parser.add_subparsers(dest="command")
    for name in COMMANDS:
        importlib.import_module(f"tarvik.commands.{name}").add_parser(commands)
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_help()
        return 0
    return importlib.import_module(f"tarvik.commands.{args.command}").run(args)
