"""What the results window reads and draws, without a window: cells, record, text, display check."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from results_record import LATTICE, copper_record

from tarvik.gui import cells, site_text
from tarvik.gui.display import display_problem
from tarvik.gui.run_record import load_record, with_coordination

REPO = Path(__file__).resolve().parents[2]


def structure(name):
    from pymatgen.core import Lattice, Structure

    if name == "cu":
        return Structure(LATTICE, ["Cu"], [[0, 0, 0]])
    if name == "si":
        return Structure.from_file(REPO / "examples" / "si" / "POSCAR")
    if name == "fe":
        return Structure.from_spacegroup("Im-3m", Lattice.cubic(2.87), ["Fe"], [[0, 0, 0]]).get_primitive_structure()
    return Structure.from_spacegroup("Fm-3m", Lattice.cubic(5.64), ["Na", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]]
                                     ).get_primitive_structure()


@pytest.mark.parametrize("name, atoms", [("cu", 4), ("si", 8), ("fe", 2), ("nacl", 8)])
def test_conventional_cell_holds_what_pymatgen_puts_there(name, atoms):
    from pymatgen.symmetry.analyzer import SpacegroupAnalyzer

    s = structure(name)
    lattice = s.lattice.matrix
    cell = cells.conventional_cell(lattice, s.frac_coords, [site.specie.symbol for site in s])
    positions, source = cells.atoms_in_cell(s.frac_coords, lattice, cell)
    reference = SpacegroupAnalyzer(s).get_conventional_standard_structure()

    assert len(positions) == atoms == len(reference)
    assert np.any(np.all(np.abs(positions) < 1e-8, axis=1)), "an atom sits on the cell's origin"
    # The same cell, turned into the DFT cell's orientation: a sum of whole DFT cell vectors.
    steps = cell.lattice @ np.linalg.inv(lattice)
    assert np.allclose(steps, np.round(steps), atol=1e-8)
    assert np.allclose(np.sort(np.linalg.norm(cell.lattice, axis=1)), np.sort(reference.lattice.abc), atol=1e-6)
    ours = [(str(s[i].specie), f) for i, f in zip(source, positions @ np.linalg.inv(cell.lattice))]
    theirs = [(str(site.specie), site.frac_coords) for site in reference]
    assert same_up_to_origin(ours, theirs)


def same_up_to_origin(ours, theirs):
    """Whether two lists of (species, fractional position) agree once one origin is moved onto the other."""
    def key(atoms, shift):
        return sorted((el, *np.round((f - shift + 1e-7) % 1, 5)) for el, f in atoms)

    anchor_el, anchor = ours[0]
    return any(key(ours, anchor) == key(theirs, f) for el, f in theirs if el == anchor_el)


@pytest.mark.parametrize("fracs, conventional, count", [
    ([[0.5, 0.5, 0.5]], True, 13),  # octahedral: 4 in the cube, drawn on 12 edge centres and the body centre
    ([[0.25] * 3, [0.75] * 3], True, 8),
    ([[0.5, 0.5, 0.5]], False, 1),
    ([[0.0, 0.0, 0.0]], False, 8),  # a corner is drawn on all eight corners
    ([[0.0, 0.5, 0.5]], False, 2),
])
def test_drawn_copies_of_copper_sites(fracs, conventional, count):
    dft = cells.dft_cell(LATTICE)
    cell = cells.conventional_cell(LATTICE, [[0, 0, 0]], ["Cu"]) if conventional else dft
    positions, source = cells.drawn_copies(fracs, LATTICE, cell)
    assert len(positions) == count
    frac = positions @ np.linalg.inv(cell.lattice)
    assert np.all((frac > -0.011) & (frac < 1.011))
    # Each copy is a lattice translate of the point it copies.
    shift = positions @ np.linalg.inv(LATTICE) - np.array(fracs)[source]
    assert np.allclose(shift, np.round(shift), atol=1e-9)


def test_hexagonal_cell_keeps_its_lattice_and_gets_an_atom_at_its_origin():
    from pymatgen.core import Lattice

    hcp = Lattice.hexagonal(3.21, 5.21).matrix
    atoms = [[1 / 3, 2 / 3, 0.25], [2 / 3, 1 / 3, 0.75]]
    conventional = cells.conventional_cell(hcp, atoms, ["Mg", "Mg"])
    assert np.allclose(conventional.lattice, hcp)
    origin = conventional.origin @ np.linalg.inv(hcp)
    assert any(np.allclose((origin - atom + 0.5) % 1 - 0.5, 0, atol=1e-9) for atom in np.array(atoms))


@pytest.mark.parametrize("content, message", [
    (None, "run record not found"),
    ("{not json", "not JSON"),
    ("[1, 2]", "a JSON object is expected"),
    ('{"sites": []}', "no structure"),
    ('{"tarvik_version": "1"}', "no structure, sites"),
])
def test_unusable_records_are_named(tmp_path, content, message):
    path = tmp_path / "Cu_run.json"
    if content is not None:
        path.write_text(content)
    with pytest.raises((OSError, ValueError), match=message) as error:
        load_record(path)
    assert str(path) in str(error.value)


def test_a_record_with_extra_keys_and_no_fields_is_read(tmp_path):
    path = tmp_path / "Cu_run.json"
    path.write_text(json.dumps(copper_record()))
    assert load_record(path)["sites"][0]["label"] == "Mu1"


@pytest.mark.parametrize("fields, columns", [
    (None, []),
    ({"delta_zf_powder_per_us": 0.386}, ["Δ (μs⁻¹)"]),
    ({"delta_zf_powder_per_us": 0.386, "b_local_T": [0.0]}, ["Δ (μs⁻¹)", "|B| (T)"]),
])
def test_table_shows_the_fields_the_record_has(fields, columns):
    record = copper_record()
    if fields:
        record["sites"][0]["fields"] = fields
    sites = record["sites"] + record["stationary_points"]
    header = site_text.table_header(sites)
    rows = [site_text.table_row(site, i, site_text.field_columns(sites)) for i, site in enumerate(sites)]
    assert header[9:] == columns and all(len(row) == len(header) for row in rows)
    assert rows[0][:5] == ["1  Mu1", "minimum", "0.000", "0.420", "100.0"]
    assert rows[1][:5] == ["2  Mu2", "maximum", "1.700", "–", "–"]
    assert rows[0][9:] == ["0.386", "0"][: len(columns)] and rows[1][9:] == ["–"] * len(columns)
    details = site_text.details_html(sites[0], 0, "#00E5FF")
    assert ("Δ 0.386 μs⁻¹" in details, "|B| 0 T" in details) == (len(columns) > 0, len(columns) > 1)
    assert "Wyckoff 4b" in details and "Cu 1.807" in details


@pytest.mark.parametrize("frac, shell", [
    ([0.5, 0.5, 0.5], [6, 1.807]),  # octahedral
    ([0.25, 0.25, 0.25], [4, 1.565]),  # tetrahedral
    ([0.0, 0.0, 0.5], [2, 1.278]),  # midway between two Cu neighbours
])
def test_nearest_shell_counts_the_atoms_around_a_copper_site(frac, shell):
    site = with_coordination({"frac": frac}, copper_record())
    (count, distance), = site["coordination"].values()
    assert count == shell[0] and distance == pytest.approx(shell[1], abs=1e-3)
    assert site_text.nearest_atoms(site) == f"{shell[0]} Cu {shell[1]:.3f}"


@pytest.mark.parametrize("env, problem", [
    ({"QT_QPA_PLATFORM": "offscreen"}, "cannot show an OpenGL window"),
    ({}, "neither DISPLAY nor WAYLAND_DISPLAY"),
    ({"DISPLAY": ":87"}, "Qt cannot open a window on :87"),
])
def test_display_problem_says_why(monkeypatch, env, problem):
    for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
        monkeypatch.delenv(name, raising=False)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    assert problem in display_problem()


def test_display_of_the_test_server_is_usable():
    assert display_problem() is None


def tarvik(args, tmp_path, display=False):
    hidden = () if display else ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
    environment = {k: v for k, v in os.environ.items() if k not in hidden}
    return subprocess.run([sys.executable, "-m", "tarvik", *args], capture_output=True, text=True,
                          cwd=tmp_path, env=environment, timeout=600)


def test_predict_show_without_a_display_ends_the_run_normally(tmp_path):
    done = tarvik(["predict", "--out", str(tmp_path / "out"), "--show"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert list((tmp_path / "out").glob("*_muon_sites.json"))
    assert done.stdout.strip().splitlines()[-1].startswith("Results window not shown: ")


@pytest.mark.parametrize("target, message", [
    ("missing_run.json", "run record not found"),
    (".", "holds 0 run records"),
])
def test_view_names_what_it_cannot_open(tmp_path, target, message):
    done = tarvik(["view", target], tmp_path)
    assert done.returncode == 1 and message in done.stderr


def test_view_saves_the_window_of_a_record(tmp_path):
    (tmp_path / "Cu_run.json").write_text(json.dumps(copper_record()))
    done = tarvik(["view", ".", "--screenshot", "window.png"], tmp_path, display=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "window.png").stat().st_size > 0
