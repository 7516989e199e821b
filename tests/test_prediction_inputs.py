"""The prediction run refuses inputs that do not belong together, and bad settings, before any work."""

import re
import shutil
from pathlib import Path

import numpy as np
import pytest
from pymatgen.core import Lattice, Structure

from tarvik.cli import main

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
CU_POSCAR = EXAMPLES / "cu" / "POSCAR"
CU_CUBE = EXAMPLES / "cu" / "cu_potential.cube"
SI_POSCAR = EXAMPLES / "si" / "POSCAR"
SI_CUBE = EXAMPLES / "si" / "si_potential.cube"
SI_DENSITY = EXAMPLES / "si" / "si_density.cube"


def _edit_line(source: Path, target: Path, index: int, text: str) -> Path:
    lines = source.read_text().splitlines()
    lines[index] = text
    target.write_text("\n".join(lines) + "\n")
    return target


def _structure_file(tmp_path, name, structure) -> Path:
    path = tmp_path / name
    structure.to(filename=str(path), fmt="poscar")
    return path


def cu_moved_to_centre(tmp_path):
    structure = Structure.from_file(CU_POSCAR)
    structure.translate_sites([0], [0.5, 0.5, 0.5])
    return ["predict", str(_structure_file(tmp_path, "POSCAR", structure)), "--grid", str(CU_CUBE)]


def cube_origin_moved(tmp_path):
    cube = _edit_line(CU_CUBE, tmp_path / "moved.cube", 2, "    1    1.000000    0.000000    0.000000")
    return ["predict", str(CU_POSCAR), "--grid", str(cube)]


def cube_atom_moved(tmp_path):
    cube = _edit_line(SI_CUBE, tmp_path / "moved.cube", 7, "   14   14.000000   -2.000000    2.565000    2.565000")
    return ["predict", str(SI_POSCAR), "--grid", str(cube)]


def silver_named_on_copper_cell(tmp_path):
    structure = Structure.from_file(CU_POSCAR)
    structure.replace_species({"Cu": "Ag"})
    return ["predict", str(_structure_file(tmp_path, "POSCAR", structure)), "--grid", str(CU_CUBE)]


def silver_on_copper_grid(tmp_path):
    silver = Structure(Lattice.cubic(4.086), ["Ag"], [[0, 0, 0]]).get_primitive_structure()
    return ["predict", str(_structure_file(tmp_path, "POSCAR", silver)), "--grid", str(CU_CUBE)]


def conventional_cell_on_primitive_grid(tmp_path):
    conventional = Structure.from_spacegroup("Fm-3m", Lattice.cubic(3.61428), ["Cu"], [[0, 0, 0]])
    return ["predict", str(_structure_file(tmp_path, "POSCAR", conventional)), "--grid", str(CU_CUBE)]


MISMATCHES = [
    (cu_moved_to_centre, r"shifted by .* against the structure"),
    (cube_origin_moved, r"counted from its origin at \(0.529, 0.000, 0.000\) Å, are all shifted by \(-0.529, 0.000, 0.000\) Å"),
    (cube_atom_moved, r"has Si at .* nearest Si is 0.2\d\d Å away"),
    (silver_named_on_copper_cell, "computed for Cu1, the structure is Ag1"),
    (silver_on_copper_grid, "cell does not match"),
    (conventional_cell_on_primitive_grid, r"spans the primitive cell, 1/4 of this structure's volume: give the structure"),
]


@pytest.mark.parametrize("make_args, message", MISMATCHES, ids=[m[0].__name__ for m in MISMATCHES])
def test_grid_and_structure_that_do_not_belong_together_are_refused(tmp_path, capsys, make_args, message):
    out = tmp_path / "out"
    assert main(make_args(tmp_path) + ["--out", str(out)]) == 1
    assert capsys.readouterr().err.count("\n") == 1
    assert not out.exists()
    with pytest.raises(ValueError, match=message):
        from tarvik.predict.consistency import check_grid_matches_structure
        from tarvik.predict.inputs import read_structure

        args = make_args(tmp_path)
        check_grid_matches_structure(Path(args[3]), read_structure(Path(args[1])))


def poscar_without_element_names(tmp_path):
    lines = SI_POSCAR.read_text().splitlines()
    names = next(i for i, line in enumerate(lines[5:], 5) if line.split() and line.split()[0].isalpha())
    path = tmp_path / "POSCAR"
    path.write_text("\n".join(lines[:names] + lines[names + 1:]) + "\n")
    return [str(path), "--grid", str(SI_CUBE)]


WRONG_FILES = [
    (lambda t: [str(SI_POSCAR), "--grid", str(SI_DENSITY)],
     r"si_density.cube looks like an electron density, not a potential: .* 8\.0000 electrons per cell; give it "
     r"with --density"),
    (lambda t: [str(SI_POSCAR), "--density", str(SI_CUBE), "--zval", "Si=4"],
     r"si_potential.cube holds -?\d+\.\d+ electrons per cell, but the valence charges add up to 8"),
    (poscar_without_element_names, r"POSCAR names no elements: add the line of element symbols"),
]


@pytest.mark.parametrize("make_args, message", WRONG_FILES)
def test_a_file_of_the_wrong_kind_is_named_with_what_to_give_instead(tmp_path, capsys, make_args, message):
    assert main(["predict", *make_args(tmp_path), "--out", str(tmp_path / "out")]) == 1
    printed = capsys.readouterr()
    assert re.search(message, printed.err), printed.err
    assert "BadPoscarWarning" not in printed.err
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("structure", [
    Structure.from_spacegroup("Fm-3m", Lattice.cubic(3.614), ["Cu"], [[0, 0, 0]]),
    Structure.from_spacegroup("Fm-3m", Lattice.cubic(4.212), ["Mg", "O"], [[0, 0, 0], [0.5, 0.5, 0.5]]),
])
def test_a_cube_of_many_atoms_of_one_element_belongs_to_its_own_structure(tmp_path, structure):
    from ase.io.cube import write_cube
    from pymatgen.io.ase import AseAtomsAdaptor

    from tarvik.predict.consistency import check_grid_matches_structure

    # Atoms of one element all exactly in place tie at distance 0: the check must still pass.
    cube = tmp_path / "conventional.cube"
    with cube.open("w") as handle:
        write_cube(handle, AseAtomsAdaptor.get_atoms(structure), np.ones((4, 4, 4)))
    check_grid_matches_structure(cube, structure)


def _file(tmp_path):
    path = tmp_path / "a_file"
    path.write_text("x")
    return path


MISUSE = [
    (lambda t: ["--grid", str(CU_CUBE)], "needs the structure of the DFT run"),
    (lambda t: [str(CU_POSCAR), "--grid", str(CU_CUBE), "--example", "si"], "cannot be combined"),
    (lambda t: ["--example", "si", "--grid", str(CU_CUBE)], "cannot be combined"),
    (lambda t: [str(CU_POSCAR)], "a potential is needed"),
    (lambda t: ["--temperature", "0"], r"--temperature must be a positive number, got 0\.0"),
    (lambda t: ["--temperature", "-5"], "--temperature must be a positive number"),
    (lambda t: ["--temperature", "nan"], "--temperature must be a positive number"),
    (lambda t: ["--grid-res", "0"], "--grid-res must be at least 1, got 0"),
    (lambda t: ["--max-iter", "0"], "--max-iter must be at least 1"),
    (lambda t: ["--grid-spacing", "-0.1"], "--grid-spacing must be a positive number"),
    (lambda t: ["--min-distance", "-1"], "--min-distance must be 0 or more"),
    (lambda t: ["--units", "kcal"], r"--units 'kcal' is not an energy unit; use one of eV .*Ry .*Ha"),
    (lambda t: ["--config", str(t / "none.toml")], "parameter file not found"),
    # Found by the run itself, still before it reads anything.
    (lambda t: ["--out", str(_file(t))], "is a file, not a folder", 1),
    (lambda t: ["--out", str(_file(t) / "sub")], "cannot write into the output folder", 1),
]


@pytest.mark.parametrize("make_args, message, code", [m if len(m) == 3 else (*m, 2) for m in MISUSE])
def test_misuse_is_refused_before_any_work(tmp_path, capsys, make_args, message, code):
    args = make_args(tmp_path)
    out = [] if "--out" in args else ["--out", str(tmp_path / "out")]
    assert main(["predict", *args, *out]) == code
    printed = capsys.readouterr()
    assert re.search(message, printed.err), printed.err
    assert "[Structure]" not in printed.out
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("option", [["--zval", "Cu"], ["--zval", "Xx=3"], ["--grid-holds", "proton"],
                                    ["--rank-by", "zpe"], ["--temperature", "warm"]])
def test_malformed_option_values_stop_the_parser(option, capsys):
    with pytest.raises(SystemExit) as stop:
        main(["predict", *option])
    assert stop.value.code == 2
    assert option[0] in capsys.readouterr().err


def test_bare_command_prints_the_help_and_version_is_given(capsys):
    from tarvik import __version__

    assert main([]) == 0
    assert "usage: tarvik" in capsys.readouterr().out
    with pytest.raises(SystemExit):
        main(["--version"])
    assert capsys.readouterr().out.strip() == f"tarvik {__version__}"
    assert __version__ and __version__[0].isdigit()


@pytest.fixture(scope="module")
def cu_values():
    from tarvik.potgrid import load_potgrid_grid

    return load_potgrid_grid(str(CU_CUBE), units="eV")[0][0, 0].numpy()


def _npy(tmp_path, values):
    np.save(tmp_path / "grid.npy", values)
    return tmp_path / "grid.npy"


def _npz(tmp_path, values):
    np.savez(tmp_path / "grid.npz", potential=values)
    return tmp_path / "grid.npz"


@pytest.mark.parametrize("grid_options", [
    lambda t, v: [str(CU_CUBE)],  # the cube's own atoms and cell are the structure
    lambda t, v: [str(CU_POSCAR), "--grid", str(_npy(t, v)), "--units", "Ry"],
    lambda t, v: [str(CU_POSCAR), "--grid", str(_npz(t, v)), "--units", "Ry"],
], ids=["cube alone", "npy", "npz"])
def test_every_advertised_grid_kind_runs(tmp_path, capsys, cu_values, grid_options):
    import json

    out = tmp_path / "out"
    assert main(["predict", *grid_options(tmp_path, cu_values), "--out", str(out)]) == 0
    printed = capsys.readouterr().out
    assert "values in Ry, converted to eV" in printed
    best = json.loads((out / "Cu_run.json").read_text())["sites"][0]
    assert (best["wyckoff"], best["multiplicity"]) == ("4b", 1)
    np.testing.assert_allclose(best["frac"], [0.5, 0.5, 0.5], atol=1e-5)


def test_non_finite_grid_values_are_named(tmp_path, capsys, cu_values):
    values = cu_values.copy()
    values[3, 4, 5] = np.nan
    out = tmp_path / "out"
    assert main(["predict", str(CU_POSCAR), "--grid", str(_npy(tmp_path, values)), "--out", str(out)]) == 1
    assert "1 of 13824 grid values are not finite (NaN or infinite), the first at index (3, 4, 5)" in \
        capsys.readouterr().err
    assert not out.exists()


def test_a_failed_write_keeps_the_table_and_says_nothing_was_written(tmp_path, capsys, monkeypatch):
    from tarvik.predict import output_folder

    def refuse(*_):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(output_folder, "_site_files", refuse)
    out = tmp_path / "out"
    assert main(["predict", str(CU_POSCAR), "--grid", str(CU_CUBE), "--out", str(out)]) == 1
    printed = capsys.readouterr()
    assert "Mu1" in printed.out and "0.5000  0.5000  0.5000" in printed.out
    assert f"nothing was written to {out}: Permission denied" in printed.err
    assert not out.exists()


def test_ctrl_c_ends_with_one_line_and_nothing_written(tmp_path, capsys, monkeypatch):
    from tarvik.predict.relaxation import Relaxation

    def interrupted(*_):
        raise KeyboardInterrupt

    monkeypatch.setattr(Relaxation, "stationary_point", interrupted)
    out = tmp_path / "out"
    assert main(["predict", str(CU_POSCAR), "--grid", str(CU_CUBE), "--out", str(out)]) == 130
    assert capsys.readouterr().err.strip().splitlines()[-1] == "tarvik: interrupted; nothing written"
    assert not out.exists()


def test_existing_output_folder_is_kept_when_a_run_fails(tmp_path, capsys):
    out = tmp_path / "out"
    out.mkdir()
    (out / "keep.txt").write_text("mine")
    bad = shutil.copy(CU_CUBE, tmp_path / "grid.cube")
    _edit_line(Path(bad), Path(bad), 2, "    1    2.000000    0.000000    0.000000")
    assert main(["predict", str(CU_POSCAR), "--grid", str(bad), "--out", str(out)]) == 1
    assert [p.name for p in out.iterdir()] == ["keep.txt"]


def test_ctrl_c_while_files_are_moved_in_leaves_none_of_them(tmp_path, monkeypatch):
    from tarvik.predict import output_folder

    moved = []
    original = output_folder.shutil.move

    def move_then_stop(source, target):
        if ".partial-" in str(target):
            return original(source, target)
        if moved:
            raise KeyboardInterrupt
        moved.append(original(source, target))

    monkeypatch.setattr(output_folder.shutil, "move", move_then_stop)
    out = tmp_path / "out"
    assert main(["predict", str(CU_POSCAR), "--grid", str(CU_CUBE), "--out", str(out)]) == 130
    assert len(moved) == 1 and not out.exists()


def test_a_relative_output_folder_is_filled(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    assert main(["predict", str(CU_POSCAR), "--grid", str(CU_CUBE), "--out", "results"]) == 0
    assert "Files: results/Cu_muon_sites" in capsys.readouterr().out
    assert (tmp_path / "results" / "Cu_run.json").is_file()


SI_HEADER = SI_CUBE.read_text().splitlines()[:9]


@pytest.mark.parametrize("line, text, message", [
    (2, "99999999 0.0 0.0 0.0", "ends inside the header"),
    (2, "2.5 0.0 0.0 0.0", "atom count 2.5 is not whole"),
    (3, "24 1e308 0.0 0.21375", "span no finite volume"),
    (3, "24 nan 0.0 0.21375", "not finite"),
    (4, "0 0.0 0.21375 0.21375", "not whole and non-zero"),
    (5, "24 -0.21375 0.21375", "4 numbers expected"),
    (6, "inf 14.0 -10.26 10.26 10.26", "not finite"),
    (6, "0 14.0 -10.26 10.26 10.26", "atomic numbers outside 1–118"),
    (7, "14 14.0 -2.565 abc 2.565", "could not convert"),
])
def test_malformed_cube_headers_are_refused_naming_the_file(tmp_path, line, text, message):
    from tarvik.predict.consistency import check_grid_matches_structure
    from tarvik.predict.cube_cell import structure_from_cube

    lines = list(SI_HEADER)
    lines[line] = text
    cube = tmp_path / "bad.cube"
    cube.write_text("\n".join(lines) + "\n")
    for read in (structure_from_cube, lambda path: check_grid_matches_structure(path, None)):
        with pytest.raises(ValueError, match=f"bad.cube.*{message}"):
            read(cube)


MAGNESIUM_CIF = """data_Mg
_cell_length_a 3.2068
_cell_length_b 3.2068
_cell_length_c 5.2078
_cell_angle_alpha 90
_cell_angle_beta 90
_cell_angle_gamma 120
_symmetry_space_group_name_H-M 'P 1'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
Mg1 Mg {} 0.2500
Mg2 Mg {} 0.7500
"""


@pytest.mark.parametrize("first, second, notes", [
    ("0.3333 0.6667", "0.6667 0.3333", ["4 fractional coordinates rounded to ideal values"]),
    ("0.333333333 0.666666667", "0.666666667 0.333333333", []),
])
def test_what_the_cif_reader_assumed_is_one_line_each_of_the_run_log(tmp_path, first, second, notes):
    from tarvik.predict.inputs import read_structure

    path = tmp_path / "mg.cif"
    path.write_text(MAGNESIUM_CIF.format(first, second))
    lines = []
    structure = read_structure(path, lines.append)
    assert len(structure) == 2
    assert all(line.startswith("[Structure] mg.cif: ") and "\n" not in line for line in lines)
    for note in notes:
        assert sum(note in line for line in lines) == 1, lines
    assert not any("OLD_ERROR_HANDLING" in line or "Issues encountered" in line for line in lines)
