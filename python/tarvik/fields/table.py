"""The fields of every site as one CSV table (one row per site and field kind)."""

from __future__ import annotations

import csv
from pathlib import Path

COLUMNS = ("site", "kind", "frac_x", "frac_y", "frac_z", "delta_zf_powder_per_us", "delta_zf_per_us",
           "delta_tf_per_us", "delta_tf_powder_per_us", "b_local_T", "b_fraction", "frequency_MHz",
           "bx_T", "by_T", "bz_T")


def write_csv(path: Path, sites: list[dict]) -> Path:
    with Path(path).open("w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle)
        writer.writerow(COLUMNS)
        for site in sites:
            f = site["fields"]
            base = [site["label"], site.get("kind", "minimum"), *site["frac"],
                    *(f.get(name, "") for name in COLUMNS[5:9])]
            if "b_local_T" not in f:
                writer.writerow(base + [""] * 6)
                continue
            for b, share, nu, vector in zip(f["b_local_T"], f["b_fraction"], f["frequency_MHz"], f["b_vector_T"]):
                writer.writerow(base + [b, share, nu, *vector])
    return Path(path)
