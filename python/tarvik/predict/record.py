"""The run record: everything needed to know what a run did and to run it again.

It is written as ``<stem>_run.json`` and can be given back to ``tarvik
predict --config``: its "settings" block holds every setting with its unit.
"""

from __future__ import annotations

import datetime
import hashlib
from pathlib import Path

from .settings import SETTINGS, unit_of
from .sites import CONFIDENCE_FORMULA, ZPE_FORMULA

INPUT_ROLES = (("structure", "structure"), ("grid", "grid"), ("density", "density"))


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with Path(path).open("rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def settings_block(settings) -> dict:
    """{name: {"value", "unit"}} for every setting; paths made absolute so the record works from anywhere."""
    block = {}
    for name in SETTINGS:
        value = getattr(settings, name)
        if isinstance(value, Path):
            value = str(value.resolve())
        block[name] = {"value": value, "unit": unit_of(name)}
    return block


def build_record(prediction, settings, argv) -> dict:
    from tarvik import __version__

    structure = prediction.structure
    return {
        "tarvik_version": __version__,
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "command": list(argv or []),
        "inputs": [
            {"role": role, "path": str(getattr(settings, name).resolve()), "sha256": sha256(getattr(settings, name))}
            for name, role in INPUT_ROLES if getattr(settings, name) is not None
        ],
        "settings": settings_block(settings),
        "model": prediction.model,
        "structure": {
            "formula": structure.composition.reduced_formula,
            "spacegroup": prediction.spacegroup,
            "spacegroup_number": prediction.spacegroup_number,
            "lattice_angstrom": structure.lattice.matrix.tolist(),
            "species": [site.specie.symbol for site in structure],
            "frac_coords": structure.frac_coords.tolist(),
        },
        "sites": prediction.site_records,
        "stationary_points": prediction.stationary_points,
        "files": prediction.files,
        "formulas": {"confidence": CONFIDENCE_FORMULA, "zpe": ZPE_FORMULA},
        "counts": dict(prediction.tally.__dict__),
    }
