"""One crystal of a batch, as a Dask worker runs it: DFT if needed, then the prediction run.

Work happens in a scratch folder that is renamed to the crystal's result
folder only when everything is written, so a result folder is always whole
and a killed batch leaves nothing that a restart could mistake for one.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import tempfile
import time
from dataclasses import asdict
from pathlib import Path

from .crystals import Crystal
from .table import current_umask

OUTCOME = "outcome.json"


def result_folder(output: Path, crystal: Crystal, key: str) -> Path:
    return output / "crystals" / f"{crystal.name}-{key[:12]}"


def run_crystal(crystal: Crystal, key: str, output: Path, dft, predict_settings: dict, fields: dict | None = None) -> dict:
    """The crystal's outcome: {"status": "done"|"cached"|"failed", ...}, never an exception."""
    final = result_folder(output, crystal, key)
    if (final / OUTCOME).is_file():
        outcome = json.loads((final / OUTCOME).read_text())
        return outcome | {"status": "cached", "name": crystal.name, "source": str(crystal.structure), "folder": str(final)}
    started = time.perf_counter()
    scratch = Path(tempfile.mkdtemp(dir=output / ".scratch", prefix=f"{crystal.name}-"))
    base = {"name": crystal.name, "source": str(crystal.structure), "key": key}
    try:
        with (scratch / "run.log").open("w") as log, contextlib.redirect_stdout(log), contextlib.redirect_stderr(log):
            outcome = base | _compute(crystal, scratch, dft, predict_settings, fields, log)
    except Exception as exc:  # a crystal's failure of any kind is its row in the table, not the batch's end
        reason = str(exc).strip() or type(exc).__name__
        _keep_failed(scratch, output / "failed" / final.name)
        return base | {"status": "failed", "reason": reason, "seconds": time.perf_counter() - started}
    outcome |= {"status": "done", "seconds": time.perf_counter() - started, "folder": str(final)}
    (scratch / OUTCOME).write_text(json.dumps(outcome, indent=1))
    _relocate(scratch, final)
    outcome = json.loads((scratch / OUTCOME).read_text())
    os.chmod(scratch, 0o777 & ~current_umask())
    try:
        os.rename(scratch, final)
    except OSError:
        # Another worker finished the same content first; its result stands.
        shutil.rmtree(scratch, ignore_errors=True)
    return outcome


def _compute(crystal: Crystal, folder: Path, dft, predict_settings: dict, fields: dict | None, log) -> dict:
    from tarvik.predict.run import Settings, predict

    inputs, dft_info = {"structure": crystal.structure, "grid": crystal.grid}, None
    if crystal.grid is None:
        from pymatgen.core import Structure

        from tarvik.dft.qe import run_dft

        cell = Structure.from_file(crystal.structure)
        if dft.primitive:
            cell = cell.get_primitive_structure()
        (folder / "dft").mkdir()
        cell.to(filename=str(folder / "dft" / "POSCAR"), fmt="poscar")
        result = run_dft(cell, folder / "dft", dft)
        # The potential when asked for; otherwise the density, with the
        # valence charges of exactly the pseudopotentials that made it.
        inputs = {"structure": folder / "dft" / "POSCAR"} | (
            {"grid": result.cubes["potential"]} if dft.potential
            else {"density": result.cubes["density"], "pseudo_dir": result.pseudo_dir}
        )
        dft_info = asdict(result) | {
            "cubes": {k: str(v.relative_to(folder)) for k, v in result.cubes.items()},
            "pseudo_dir": str(result.pseudo_dir.relative_to(folder)),
        }
    settings = Settings(output=folder / "sites", **inputs, **predict_settings)
    record = predict(settings, log=lambda line: print(line, file=log)).record
    if fields is not None:
        _add_fields(record, settings.output, fields, log)
    return {
        "formula": record["structure"]["formula"],
        "spacegroup": record["structure"]["spacegroup"],
        "spacegroup_number": record["structure"]["spacegroup_number"],
        "model": record["model"]["name"],
        "grid": "dft" if dft_info else str(crystal.grid),
        "dft": dft_info,
        # Minima first, as ranked; then the saddle points and maxima, told apart by their kind.
        "sites": record["sites"] + record["stationary_points"],
    }


def _relocate(scratch: Path, final: Path) -> None:
    """The records and tables name their files where they were made; they are read where they will be."""
    for path in scratch.rglob("*"):
        if path.suffix in (".json", ".csv") and path.is_file():
            path.write_text(path.read_text(encoding="utf-8").replace(str(scratch), str(final)), encoding="utf-8")


def _add_fields(record: dict, folder: Path, options: dict, log) -> None:
    """The fields step's numbers in every site of the record, and the record rewritten with them."""
    from tarvik.fields.step import FieldOptions, add_fields

    record_file = next(folder.glob("*_run.json"))
    stem = record_file.name.removesuffix("_run.json")
    add_fields(record, folder, stem, FieldOptions(**options), log=lambda line: print(line, file=log))
    record_file.write_text(json.dumps(record, indent=1), encoding="utf-8")


def _keep_failed(scratch: Path, target: Path) -> None:
    """The failed crystal's files stay for inspection, replacing an older failure's."""
    shutil.rmtree(target, ignore_errors=True)
    target.parent.mkdir(parents=True, exist_ok=True)
    os.rename(scratch, target)
