"""The output folder: checked before the run, filled all at once after it."""

from __future__ import annotations

import json
import shutil
import tempfile
from pathlib import Path

def prepare(output: Path) -> bool:
    """Make sure files can be written into ``output``; True if the folder was made here."""
    if output.exists() and not output.is_dir():
        raise ValueError(f"--out {output} is a file, not a folder")
    created = not output.exists()
    try:
        output.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=output, prefix=".tarvik-probe-"):
            pass
    except OSError as exc:
        raise ValueError(f"cannot write into the output folder {output}: {exc.strerror or exc}") from None
    return created


def discard(output: Path, created: bool) -> None:
    """Remove a folder this run made and left empty."""
    if created and output.is_dir() and not any(output.iterdir()):
        output.rmdir()


def write_all(output: Path, stem: str, prediction, record_for, supercell=None, min_image_distance=None) -> list[dict]:
    """Write every file into a scratch folder, then move them in: a failure leaves no partial set.

    ``record_for(files)`` gives the run record listing ``files``; it is written last. ``supercell``
    (N for N×N×N) or ``min_image_distance`` (Å) adds each site's muon alone in a supercell.
    """
    with tempfile.TemporaryDirectory(dir=output, prefix=".partial-") as scratch:
        # Absolute, so paths the writers return, relative or not, lead into it.
        scratch = Path(scratch).resolve()
        files = _site_files(scratch, prediction, supercell, min_image_distance)
        record_path = scratch / f"{stem}_run.json"
        moved = [{**f, "path": str(output / Path(f["path"]).relative_to(scratch))} for f in files]
        record_path.write_text(json.dumps(record_for(moved), indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
        placed = []
        try:
            # The record goes in last: where it is, the set is complete.
            for f in files + [{"path": str(record_path)}]:
                source = Path(f["path"])
                target = output / source.relative_to(scratch)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.move(str(source), target)
                placed.append(target)
        except BaseException:
            for target in placed:
                target.unlink(missing_ok=True)
            raise
    return moved + [{"path": str(output / record_path.name), "format": "json", "opens_in": "tarvik predict --config"}]


def _site_files(scratch: Path, prediction, supercell, min_image_distance) -> list[dict]:
    from tarvik.outputs import write_all as write_outputs

    files = write_outputs(scratch, prediction.structure, prediction.site_records, prediction.energy_model,
                          supercell=(supercell,) * 3 if supercell else None, min_image_distance=min_image_distance)
    return [{**f, "path": str(scratch / f["path"])} for f in files]
