"""A crystal's sites as rows of the batch table, keyed like the sites of the run record."""

from __future__ import annotations

import json
from pathlib import Path

RECORD_SUFFIX = "_run.json"


def site_rows(prediction, folder: Path | None = None) -> list[dict]:
    """The sites and stationary points of a finished run, lowest first.

    The run's own record is the source when it wrote one; otherwise the rows
    are taken from the prediction with the record's key names.
    """
    records = sorted(folder.glob(f"*{RECORD_SUFFIX}")) if folder else []
    if records:
        record = json.loads(records[0].read_text())
        return record.get("sites", []) + record.get("stationary_points", [])
    lowest = prediction.sites[0].energy
    rows = []
    for rank, (site, soft) in enumerate(zip(prediction.sites, prediction.soft_modes), start=1):
        rows.append({
            "rank": rank,
            "label": f"Mu{rank}",
            "kind": "minimum" if soft == 0 else ("maximum" if soft == 3 else "saddle"),
            "saddle_index": int(soft),
            "frac": [float(x) for x in site.frac_coords],
            "cart_angstrom": [float(x) for x in site.cart_coords],
            "multiplicity": int(site.count),
            "energy_eV": site.energy,
            "relative_energy_eV": site.energy - lowest,
            "zpe_eV": site.zpe,
            "confidence_percent": site.probability,
            "nearest_distances_angstrom": dict(site.distances),
        })
    return rows
