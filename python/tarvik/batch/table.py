"""The batch's tables: one row per site (CSV and JSON lines) and one row per crystal (CSV)."""

from __future__ import annotations

import csv
import io
import json
import os
import tempfile
from pathlib import Path

CRYSTAL_COLUMNS = ("crystal", "source", "formula", "spacegroup", "spacegroup_number", "model", "grid", "folder")
STATUS_COLUMNS = ("crystal", "source", "status", "sites", "seconds", "folder", "reason")


def site_table(outcomes: list[dict], output: Path) -> list[dict]:
    """Every site of every finished crystal, in the order the crystals were given."""
    rows = []
    for outcome in outcomes:
        if outcome["status"] == "failed":
            continue
        crystal = {
            "crystal": outcome["name"], "source": outcome["source"], "formula": outcome["formula"],
            "spacegroup": outcome["spacegroup"], "spacegroup_number": outcome["spacegroup_number"],
            "model": outcome["model"], "grid": outcome["grid"],
            "folder": os.path.relpath(outcome["folder"], output),
        }
        rows += [crystal | site for site in outcome["sites"]]
    return rows


def status_table(outcomes: list[dict], output: Path) -> list[dict]:
    return [
        {
            "crystal": o["name"], "source": o["source"], "status": o["status"],
            "sites": len(o.get("sites", [])), "seconds": round(o.get("seconds", 0.0), 2),
            "folder": os.path.relpath(o["folder"], output) if "folder" in o else "",
            "reason": o.get("reason", ""),
        }
        for o in outcomes
    ]


def write_csv(path: Path, rows: list[dict], first: tuple = ()) -> None:
    """Lists and tables inside a cell are written as JSON text, so no value is lost."""
    columns = list(dict.fromkeys([*first, *(key for row in rows for key in row)]))
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=columns, lineterminator="\n")
    writer.writeheader()
    for row in rows:
        writer.writerow({k: json.dumps(v) if isinstance(v, (list, dict)) else v for k, v in row.items()})
    write_atomic(path, text.getvalue())


def write_jsonl(path: Path, rows: list[dict]) -> None:
    write_atomic(path, "".join(json.dumps(row) + "\n" for row in rows))


def write_atomic(path: Path, text: str) -> None:
    """Readers see the old file or the new one, never half of one."""
    handle, scratch = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    with os.fdopen(handle, "w", encoding="utf-8") as out:
        out.write(text)
    os.chmod(scratch, 0o666 & ~current_umask())
    os.replace(scratch, path)


def current_umask() -> int:
    """The process's umask; mkstemp and mkdtemp ignore it, the files they stand in for should not."""
    mask = os.umask(0)
    os.umask(mask)
    return mask
