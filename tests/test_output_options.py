"""Supercell options of a run: refused when meaningless, honoured from the command line to the run record."""

import json
from pathlib import Path

import pytest
from pymatgen.core import Structure

from tarvik.cli import main
from tarvik.predict.settings import Settings, check


@pytest.mark.parametrize(
    "options, message",
    [({"supercell": 0}, r"--supercell must be at least 1, got 0"),
     ({"min_image_distance": 0.0}, r"--min-image-distance must be a positive number, got 0.0"),
     ({"min_image_distance": float("nan")}, r"--min-image-distance must be a positive number"),
     ({"supercell": 2, "min_image_distance": 6.0}, r"--supercell or --min-image-distance, not both")],
)
def test_meaningless_supercell_settings_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        check(Settings(**options))


def test_supercell_option_writes_one_muon_per_site_and_is_recorded(tmp_path, capsys):
    assert main(["predict", "--out", str(tmp_path), "--supercell", "2"]) == 0
    record = json.loads((tmp_path / "Cu_run.json").read_text())
    assert record["settings"]["supercell"]["value"] == 2
    written = {Path(f["path"]).name for f in record["files"]}
    for site in record["sites"]:
        name = f"Cu_{site['label']}_supercell_2x2x2"
        assert {f"{name}.cif", f"{name}.vasp"} <= written
        cell = Structure.from_file(tmp_path / f"{name}.vasp")
        assert cell.composition.as_dict() == {"Cu": 8, "H": 1}
