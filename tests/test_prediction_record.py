"""The run record holds what reproduces the run, and parameter files set the run as options do."""

import hashlib
import json
from pathlib import Path

import pytest

from tarvik.cli import _parser, main
from tarvik.commands.predict import settings_from
from tarvik.predict.settings import SETTINGS

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
CU_POSCAR = EXAMPLES / "cu" / "POSCAR"
CU_CUBE = EXAMPLES / "cu" / "cu_potential.cube"

RECORD_KEYS = {"tarvik_version", "date", "command", "inputs", "settings", "model", "structure", "sites",
               "stationary_points", "files", "formulas"}
SITE_KEYS = {"rank", "label", "kind", "saddle_index", "frac", "cart_angstrom", "equivalent_frac", "wyckoff",
             "site_symmetry", "multiplicity", "multiplicity_conventional", "multiplicity_per_formula_unit",
             "starts", "energy_eV", "relative_energy_eV", "zpe_eV", "confidence_percent",
             "gradient_eV_per_angstrom", "nearest_distances_angstrom"}


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    out = tmp_path_factory.mktemp("run") / "out"
    argv = ["predict", str(CU_POSCAR), "--grid", str(CU_CUBE), "--temperature", "250", "--out", str(out)]
    assert main(argv) == 0
    return out, json.loads((out / "Cu_run.json").read_text()), argv


def test_record_names_version_inputs_settings_model_and_formulas(run):
    from tarvik import __version__

    out, record, argv = run
    assert RECORD_KEYS <= set(record)
    assert record["tarvik_version"] == __version__ and record["command"] == ["tarvik", *argv]
    for entry, path in zip(record["inputs"], (CU_POSCAR, CU_CUBE)):
        assert entry["path"] == str(path.resolve())
        assert entry["sha256"] == hashlib.sha256(path.read_bytes()).hexdigest()
    assert [e["role"] for e in record["inputs"]] == ["structure", "grid"]
    assert set(record["settings"]) == set(SETTINGS)
    assert record["settings"]["temperature"] == {"value": 250.0, "unit": "K"}
    assert record["settings"]["grid_spacing"]["unit"] == "Å"
    assert record["model"]["name"] == "potential grid"
    assert "negative" in record["model"]["sign_convention"] and record["model"]["energy_reference"]
    assert "k_B T" in record["formulas"]["confidence"] and "ħω" in record["formulas"]["zpe"]
    structure = record["structure"]
    assert (structure["formula"], structure["spacegroup"], structure["spacegroup_number"]) == ("Cu", "Fm-3m", 225)
    for site in record["sites"] + record["stationary_points"]:
        assert SITE_KEYS <= set(site)
    listed = {Path(f["path"]).name for f in record["files"]}
    assert listed | {"Cu_run.json"} == {p.name for p in out.iterdir()}
    assert all(f["format"] and f["opens_in"] for f in record["files"])


def test_record_given_back_as_parameter_file_repeats_the_run(run, tmp_path):
    _, record, _ = run
    path = tmp_path / "again.json"
    path.write_text(json.dumps(record))
    out = tmp_path / "again"
    assert main(["predict", "--config", str(path), "--out", str(out)]) == 0
    again = json.loads((out / "Cu_run.json").read_text())
    assert again["settings"] == {**record["settings"], "output": {"value": str(out.resolve()), "unit": None}}
    assert [(s["label"], s["frac"], s["energy_eV"]) for s in again["sites"]] == \
        [(s["label"], s["frac"], s["energy_eV"]) for s in record["sites"]]


def _settings(tmp_path, text, *options, name="run.toml"):
    path = tmp_path / name
    path.write_text(text)
    return settings_from(_parser().parse_args(["predict", "--config", str(path), *options]))[0]


def test_toml_parameter_file_sets_every_kind_of_value_and_options_win(tmp_path):
    (tmp_path / "inputs").mkdir()
    text = """
structure = "inputs/POSCAR"
grid = "inputs/grid.npy"
temperature = 77
grid-spacing = {value = 0.3, unit = "Å"}
max_iter = 40
zval = {Li = 3, F = 7}
rank_by = "energy+zpe"
"""
    settings = _settings(tmp_path, text, "--temperature", "10")
    assert settings.structure == tmp_path / "inputs" / "POSCAR"
    assert settings.grid == tmp_path / "inputs" / "grid.npy"
    assert (settings.temperature, settings.grid_spacing, settings.max_iter) == (10.0, 0.3, 40)
    assert settings.zval == {"Li": 3.0, "F": 7.0} and settings.rank_by == "energy+zpe"
    assert _settings(tmp_path, '[settings]\ntemperature = 5\n').temperature == 5.0


@pytest.mark.parametrize("text, message", [
    ("temprature = 5", "unknown setting 'temprature'"),
    ('grid_spacing = {value = 3, unit = "bohr"}', "grid_spacing is given in 'bohr'; it is read in 'Å'"),
    ('max_iter = 2.5', "max_iter must be a whole number"),
    ('temperature = "hot"', "temperature must be a number"),
    ("grid = 3", "grid must be a path"),
    ('zval = {Xx = 3}', "'Xx' is not an element symbol"),
    ('zval = "Li=-3"', "the charge of Li must be a positive number"),
    ("temperature = ", "not a TOML or JSON parameter file"),
])
def test_bad_parameter_files_are_refused_naming_the_key(tmp_path, text, message):
    with pytest.raises(ValueError, match=message):
        _settings(tmp_path, text)


@pytest.mark.parametrize("text, message", [
    ("[1, 2]", "holds a table of settings, not list"),
    ('{"settings": [1]}', "'settings' must be a table"),
    ('{"settings": {"zval": {"value": {"Li": 1e400}}}}', "the charge of Li must be a positive number"),
])
def test_bad_json_parameter_files_are_refused(tmp_path, text, message):
    with pytest.raises(ValueError, match=message):
        _settings(tmp_path, text, name="run.json")


def test_zval_option_reads_element_charge_pairs():
    args = _parser().parse_args(["predict", str(CU_POSCAR), "--density", "rho.cube", "--zval", "Li=3,F=7",
                                 "--pseudo-dir", "pp", "--gaussian-width", "0.5"])
    settings = settings_from(args)[0]
    assert settings.zval == {"Li": 3.0, "F": 7.0}
    assert (settings.density, settings.pseudo_dir, settings.gaussian_width) == (Path("rho.cube"), Path("pp"), 0.5)
    assert settings.grid is None


def test_documented_parameter_file_names_every_setting_with_its_default():
    import re
    import tomllib

    from tarvik.predict.parameter_file import coerce
    from tarvik.predict.settings import Settings

    path = Path(__file__).resolve().parent.parent / "docs" / "predict.toml"
    text = path.read_text(encoding="utf-8")
    mentioned = set(re.findall(r"^#? ?(\w+) = ", text, flags=re.MULTILINE))
    assert set(SETTINGS) - mentioned == set()
    defaults = Settings()
    for name, value in tomllib.loads(text).items():
        assert coerce(name, value, Path()) == getattr(defaults, name), name
