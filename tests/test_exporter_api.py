"""Module frame, argument checks, supercell guards, file writing and format dispatch."""

import builtins
import inspect
import json
import os
import pathlib
import subprocess
import sys
import typing
from types import SimpleNamespace

import numpy as np
import pytest

import tarvik.exporter as exporter
from tarvik.exporter import (
    CIFExporter,
    CSVExporter,
    JSONExporter,
    MultiFormatExporter,
    VestaExporter,
    XYZExporter,
)
from tarvik.loader import CrystalData
from tarvik.physics import DeveVere

CLASSES = ["VestaExporter", "XYZExporter", "CIFExporter", "CSVExporter", "JSONExporter",
           "MultiFormatExporter"]
FORMATS = ["vesta", "xyz", "cif", "csv", "json"]
EXPORTERS = {"vesta": VestaExporter, "xyz": XYZExporter, "cif": CIFExporter, "csv": CSVExporter,
             "json": JSONExporter}
UNKNOWN = ". Supported: ['vesta', 'xyz', 'cif', 'csv', 'json']"


@pytest.fixture
def crystal():
    lattice = np.array([[3.0, 0.0, 0.0], [0.0, 3.5, 0.0], [0.2, 0.0, 4.0]])
    return CrystalData(lattice_matrix=lattice, positions=[[0, 0, 0], [1.5, 1.75, 2.0]],
                       symbols=["Cs", "Cl"], formula="Cs1 Cl1")


@pytest.fixture
def sites(crystal):
    return [DeveVere.from_frac([0.25, 0.5, 0.5], crystal.lattice_matrix, probability=60.0,
                               distances={"Cs": 2.0})]


def _generate(fmt, crystal, sites, dims=(1, 1, 1)):
    exporter_ = EXPORTERS[fmt]()
    if fmt == "csv":
        return exporter_.generate_csv_content(crystal, sites)
    return getattr(exporter_, f"generate_{fmt}_content")(crystal, sites, dims)


def test_module_frame():
    assert exporter.__doc__ == (
        "\nDeveVere Exporter Module\n\nExports predicted muon sites to multiple formats for "
        "compatibility.\n")
    assert exporter.Path is pathlib.Path and exporter.np is np and exporter.json is json
    assert exporter.List is typing.List and exporter.Tuple is typing.Tuple
    assert exporter.DeveVere is DeveVere and exporter.CrystalData is CrystalData
    names = [n for n in vars(exporter) if not n.startswith("__")]
    assert names == ["Path", "np", "json", "List", "Tuple", "DeveVere", "CrystalData", *CLASSES]


@pytest.mark.parametrize("name, doc", [
    ("VestaExporter",
     "\n    Exports to VESTA-native format.\n    Note: This format only works in VESTA software.\n    "),
    ("XYZExporter", "\n    Exports to XYZ format - universal format readable by:\n    VMD, OVITO, "
                    "Jmol, Avogadro, ASE, and most visualization software.\n    "),
    ("CIFExporter", "\n    Exports to CIF format - standard crystallographic format.\n    "
                    "Muon sites are added as 'X' (unknown) atoms.\n    "),
    ("CSVExporter", "\n    Exports site data to CSV for spreadsheet analysis.\n    "),
    ("JSONExporter", "\n    Exports to JSON for programmatic use.\n    "),
    ("MultiFormatExporter", "\n    Unified exporter supporting multiple formats.\n    "),
])
def test_classes_are_plain(name, doc):
    cls = getattr(exporter, name)
    assert cls.__bases__ == (object,) and cls.__doc__ == doc
    assert cls.__module__ == "tarvik.exporter" and cls.__qualname__ == name
    own = {k for k in vars(cls) if k not in ("__module__", "__doc__", "__dict__", "__weakref__")}
    assert all(callable(vars(cls)[k]) for k in own)


STRUCTURE_SIGNATURE = ("(self, crystal: 'CrystalData', sites: 'List[DeveVere]', "
                       "supercell_dims: 'Tuple[int, int, int]' = (1, 1, 1)) -> 'str'")
SAVE_SIGNATURE = ("(self, path: 'str', crystal: 'CrystalData', sites: 'List[DeveVere]', "
                  "supercell_dims: 'Tuple[int, int, int]' = (1, 1, 1))")


@pytest.mark.parametrize("method, signature", [
    (VestaExporter.generate_vesta_content, STRUCTURE_SIGNATURE),
    (XYZExporter.generate_xyz_content, STRUCTURE_SIGNATURE),
    (CIFExporter.generate_cif_content, STRUCTURE_SIGNATURE),
    (JSONExporter.generate_json_content, STRUCTURE_SIGNATURE),
    (CSVExporter.generate_csv_content,
     "(self, crystal: 'CrystalData', sites: 'List[DeveVere]') -> 'str'"),
    (VestaExporter.save_vesta, SAVE_SIGNATURE),
    (XYZExporter.save_xyz, SAVE_SIGNATURE),
    (CIFExporter.save_cif, SAVE_SIGNATURE),
    (CSVExporter.save_csv, SAVE_SIGNATURE),
    (JSONExporter.save_json, SAVE_SIGNATURE),
    (MultiFormatExporter.__init__, "(self)"),
    (MultiFormatExporter.export,
     "(self, path: 'str', crystal: 'CrystalData', sites: 'List[DeveVere]', fmt: 'str' = None, "
     "supercell_dims: 'Tuple[int, int, int]' = (1, 1, 1))"),
])
def test_signatures(method, signature):
    assert str(inspect.signature(method)) == signature
    assert method.__module__ == "tarvik.exporter"


def test_export_documentation():
    doc = MultiFormatExporter.export.__doc__
    assert "Export to specified format." in doc and "Args:" in doc
    for line in ["path: Output file path", "crystal: CrystalData object",
                 "sites: List of DeveVere objects",
                 "fmt: Format ('vesta', 'xyz', 'cif', 'csv', 'json'). "
                 "Auto-detected from path if None.",
                 "supercell_dims: Optional supercell dimensions to export."]:
        assert line in doc


def test_dispatcher_attributes_in_order():
    exp = MultiFormatExporter()
    assert list(vars(exp)) == FORMATS
    assert [type(v).__name__ for v in vars(exp).values()] == CLASSES[:5]


class StrPath(str):
    pass


class SiteList(list):
    pass


class Dims(tuple):
    pass


def _message(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("path, sites, dims, message", [
    (StrPath("out"), [], (1, 1, 1), _message("path", "str", "StrPath")),
    (pathlib.Path("out"), [], (1, 1, 1), _message("path", "str", "PosixPath")),
    ("out", (), (1, 1, 1), _message("sites", "list", "tuple")),
    ("out", SiteList(), (1, 1, 1), _message("sites", "list", "SiteList")),
    ("out", [], [1, 1, 1], _message("supercell_dims", "tuple", "list")),
    ("out", [], Dims((1, 1, 1)), _message("supercell_dims", "tuple", "Dims")),
])
def test_save_refuses_wrong_types_before_writing(tmp_path, crystal, fmt, path, sites, dims,
                                                 message, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as err:
        getattr(EXPORTERS[fmt](), f"save_{fmt}")(path, crystal, sites, dims)
    assert str(err.value) == message
    assert not hasattr(err.value, "__notes__")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("fmt", FORMATS)
def test_generate_refuses_wrong_types(crystal, fmt):
    with pytest.raises(TypeError) as err:
        _generate(fmt, crystal, None)
    assert str(err.value) == _message("sites", "list", "NoneType")
    if fmt != "csv":
        with pytest.raises(TypeError) as err:
            _generate(fmt, crystal, [], [2, 1, 1])
        assert str(err.value) == _message("supercell_dims", "tuple", "list")


@pytest.mark.parametrize("kwargs, message, noted", [
    ({"path": StrPath("a.cif")}, _message("path", "str", "StrPath"), True),
    ({"path": b"a.cif"}, _message("path", "str", "bytes"), False),
    ({"sites": SiteList()}, _message("sites", "list", "SiteList"), True),
    ({"fmt": StrPath("cif")}, _message("fmt", "str", "StrPath"), True),
    ({"fmt": 1}, _message("fmt", "str", "int"), False),
    ({"supercell_dims": Dims((1, 1, 1))}, _message("supercell_dims", "tuple", "Dims"), True),
    ({"supercell_dims": [1, 1, 1]}, _message("supercell_dims", "tuple", "list"), False),
])
def test_export_refuses_wrong_types_with_subclass_note(tmp_path, crystal, kwargs, message, noted):
    args = {"path": str(tmp_path / "a.cif"), "crystal": crystal, "sites": []} | kwargs
    with pytest.raises(TypeError) as err:
        MultiFormatExporter().export(**args)
    assert str(err.value) == message
    assert bool(getattr(err.value, "__notes__", None)) == noted
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("dims", [(0, 1, 1), (1, -2, 1), (1, 1, 0), (1, 1), (1, 1, 1, 1),
                                  (2.5, 1, 1), (10**30, 1, -1)])
@pytest.mark.parametrize("fmt", ["vesta", "xyz", "cif"])
def test_supercell_must_be_three_positive_integers(tmp_path, crystal, sites, fmt, dims):
    path = tmp_path / f"out.{fmt}"
    with pytest.raises(ValueError) as err:
        MultiFormatExporter().export(str(path), crystal, sites, supercell_dims=dims)
    assert str(err.value) == f"supercell_dims must be three positive integers, got {dims!r}"
    assert not path.exists()


@pytest.mark.parametrize("fmt", ["vesta", "xyz", "cif"])
def test_supercell_entry_without_int_value(crystal, fmt):
    with pytest.raises(TypeError) as err:
        _generate(fmt, crystal, [], ("2", 1, 1))
    assert str(err.value) == _message("supercell_dims", "int", "str")


@pytest.mark.parametrize("fmt", ["vesta", "xyz", "cif"])
@pytest.mark.parametrize("dims", [(10**6, 10**6, 10**6), (10**40, 1, 1), (5001, 1000, 1)])
def test_absurd_supercell_fails_fast(crystal, fmt, dims):
    # Two atoms per cell: the last one asks for just over ten million atoms.
    with pytest.raises(ValueError, match=r"is too large: an export holds at most 10000000"):
        _generate(fmt, crystal, [], dims)


@pytest.mark.parametrize("fmt", ["vesta", "xyz", "cif"])
def test_whole_numbers_of_other_types_are_dimensions(crystal, fmt):
    plain = _generate(fmt, crystal, [], (2, 1, 3))
    assert _generate(fmt, crystal, [], (2.0, np.int64(1), np.float32(3))) == plain


def test_json_records_dimensions_as_given(crystal):
    text = JSONExporter().generate_json_content(crystal, [], (0, -1, 2.5))
    assert json.loads(text)["metadata"]["supercell_dims"] == [0, -1, 2.5]


def test_csv_ignores_supercell_dims(tmp_path, crystal, sites):
    path = tmp_path / "sites.csv"
    assert CSVExporter().save_csv(str(path), crystal, sites, (0, "x")) is True
    assert path.read_text() == CSVExporter().generate_csv_content(crystal, sites)


@pytest.mark.parametrize("fmt", FORMATS)
def test_save_writes_the_generated_text(tmp_path, crystal, sites, fmt):
    path = tmp_path / f"out.{fmt}"
    path.write_text("old content that is longer than nothing" * 100)
    assert getattr(EXPORTERS[fmt](), f"save_{fmt}")(str(path), crystal, sites, (2, 1, 1)) is True
    assert path.read_bytes().decode() == _generate(fmt, crystal, sites, (2, 1, 1))


class RecordingFile:
    def __init__(self, fail_write=False, fail_close=False):
        self.fail_write, self.fail_close = fail_write, fail_close
        self.written, self.closed = [], False

    def write(self, text):
        if self.fail_write:
            raise OSError("disk full")
        self.written.append(text)
        return len(text)

    def close(self):
        self.closed = True
        if self.fail_close:
            raise OSError("close failed")


@pytest.fixture
def opened(monkeypatch):
    calls = []

    def fake_open(*args, **kwargs):
        calls.append((args, kwargs, RecordingFile(**fake_open.mode)))
        return calls[-1][2]

    fake_open.mode = {}
    monkeypatch.setattr(builtins, "open", fake_open)
    return calls, fake_open


@pytest.mark.parametrize("fmt", FORMATS)
def test_text_written_in_one_piece_with_its_newline_mode(crystal, sites, opened, fmt):
    calls, _ = opened
    getattr(EXPORTERS[fmt](), f"save_{fmt}")("out", crystal, sites)
    [(args, kwargs, file)] = calls
    assert args == ("out", "w")
    assert kwargs == ({"newline": ""} if fmt == "csv" else {})
    assert file.written == [_generate(fmt, crystal, sites)] and file.closed


@pytest.mark.parametrize("fmt", FORMATS)
def test_file_closed_when_writing_fails(crystal, sites, opened, fmt):
    calls, fake_open = opened
    fake_open.mode = {"fail_write": True}
    with pytest.raises(OSError, match="disk full"):
        getattr(EXPORTERS[fmt](), f"save_{fmt}")("out", crystal, sites)
    assert calls[0][2].closed


def test_failed_close_after_failed_write_keeps_the_write_error(crystal, sites, opened):
    _, fake_open = opened
    fake_open.mode = {"fail_write": True, "fail_close": True}
    with pytest.raises(OSError, match="close failed") as err:
        XYZExporter().save_xyz("out", crystal, sites)
    assert str(err.value.__context__) == "disk full"


@pytest.mark.parametrize("fmt", FORMATS)
def test_nothing_opened_when_the_text_fails(crystal, sites, opened, fmt):
    calls, _ = opened
    del sites[0].frac_coords, sites[0].cart_coords
    with pytest.raises(AttributeError):
        getattr(EXPORTERS[fmt](), f"save_{fmt}")("out", crystal, sites)
    assert calls == []


def test_save_uses_the_generator_of_a_subclass(tmp_path, crystal):
    class Custom(XYZExporter):
        def generate_xyz_content(self, crystal, sites, supercell_dims=(1, 1, 1)):
            return f"custom {supercell_dims}"

    path = tmp_path / "x.xyz"
    Custom().save_xyz(str(path), crystal, [], (2, 2, 2))
    assert path.read_text() == "custom (2, 2, 2)"


def test_missing_pymatgen_fails_the_generators_that_need_it(crystal, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "pymatgen.core", None)
    for fmt in ["vesta", "cif"]:
        with pytest.raises(ImportError):
            MultiFormatExporter().export(str(tmp_path / f"a.{fmt}"), crystal, [])
    assert list(tmp_path.iterdir()) == []
    assert _generate("xyz", crystal, [])


@pytest.mark.parametrize("missing", ["tarvik.physics", "tarvik.loader"])
def test_import_fails_without_a_record_module(missing):
    code = (f"import sys; sys.modules[{missing!r}] = None\n"
            "try:\n    import tarvik.exporter\n"
            "except ImportError as e:\n    print('refused', e, e.__cause__)")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)}, check=True)
    assert result.stdout.startswith("refused") and missing in result.stdout


@pytest.mark.parametrize("name, fmt", [
    ("out.vesta", "vesta"), ("out.xyz", "xyz"), ("out.cif", "cif"), ("out.csv", "csv"),
    ("out.json", "json"), ("out.JSON", "json"), ("Model.VESTA", "vesta"), ("a.b.Cif", "cif"),
])
def test_export_detects_format_from_extension(tmp_path, crystal, sites, name, fmt):
    path = tmp_path / name
    assert MultiFormatExporter().export(str(path), crystal, sites, None, (1, 2, 1)) is True
    expected = _generate(fmt, crystal, sites, (1, 2, 1))
    assert path.read_bytes().decode() == expected


def test_explicit_format_wins_over_extension(tmp_path, crystal, sites):
    path = tmp_path / "out.txt"
    MultiFormatExporter().export(str(path), crystal, sites, fmt="xyz")
    assert path.read_text() == _generate("xyz", crystal, sites)


@pytest.mark.parametrize("name, fmt, shown", [
    ("run.tar.gz", None, "gz"), ("out", None, ""), (".bashrc", None, ""), ("dir.cif/out", None, ""),
    ("out.cif", "CIF", "CIF"), ("out.cif", ".cif", ".cif"), ("out.cif", "", ""),
])
def test_unknown_format_writes_nothing(tmp_path, crystal, sites, name, fmt, shown):
    (tmp_path / "dir.cif").mkdir()
    before = set(tmp_path.rglob("*"))
    with pytest.raises(ValueError) as err:
        MultiFormatExporter().export(str(tmp_path / name), crystal, sites, fmt)
    assert str(err.value) == f"Unknown format: {shown}{UNKNOWN}"
    assert set(tmp_path.rglob("*")) == before


def test_replaced_exporter_is_used(crystal, sites):
    exp = MultiFormatExporter()
    calls = []
    exp.csv = SimpleNamespace(save_csv=lambda *args: calls.append(args) or "written")
    assert exp.export("table.csv", crystal, sites, supercell_dims=(3, 1, 1)) == "written"
    assert calls == [("table.csv", crystal, sites, (3, 1, 1))]


def test_table_is_read_from_the_instance_before_the_format_check(crystal):
    exp = MultiFormatExporter()
    del exp.json
    with pytest.raises(AttributeError):
        exp.export("out.gz", crystal, [])
