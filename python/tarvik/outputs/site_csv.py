"""The sites as CSV, one row per site.

Positions split into x, y, z columns; per-element distances and the fields
step's values get a column each (``nearest_distances_angstrom.Cu``); any
other list is written as JSON text in its cell. A value that has no meaning
for a site (``None``, e.g. the zero-point energy of a maximum) is left blank.
"""

from __future__ import annotations

import csv
import json
from pathlib import Path

import numpy as np

from .columns import ordered
from .site_json import plain

VECTORS = ("frac", "cart_angstrom", "frac_standard")


def cell(value):
    if value is None:
        return ""
    if isinstance(value, (list, tuple, np.ndarray)):
        return json.dumps(value, default=plain)
    return value.item() if isinstance(value, np.generic) else value


def flatten(site: dict) -> dict:
    row = {}
    for key, value in ordered(site).items():
        if isinstance(value, dict):
            row |= {f"{key}.{sub}": cell(v) for sub, v in value.items()}
        elif key in VECTORS and value is not None:
            row |= {f"{key}.{axis}": cell(v) for axis, v in zip("xyz", value)}
        else:
            row[key] = cell(value)
    return row


def write_site_csv(path: Path, sites: list[dict]) -> None:
    rows = [flatten(site) for site in sites]
    columns = list(dict.fromkeys(name for row in rows for name in row))
    with path.open("w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=columns, restval="")
        writer.writeheader()
        writer.writerows(rows)
