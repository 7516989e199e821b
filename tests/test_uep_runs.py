"""Densities of every supported kind, and the run on the density road: copper and silicon sites, refusals."""

from pathlib import Path

import numpy as np
import pytest

from tarvik.uep import read_density
from tarvik.uep.density import BOHR_TO_ANGSTROM

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
CU_DENSITY = EXAMPLES / "cu" / "cu_density.cube"


@pytest.fixture(scope="module")
def copper():
    from pymatgen.core import Structure

    return Structure.from_file(EXAMPLES / "cu" / "POSCAR"), read_density(CU_DENSITY)


def write_den_fmt(path, values, lattice):
    # CASTEP's layout: the lattice in the header, then "i j k value" with i fastest, value × cell volume.
    volume = abs(np.linalg.det(lattice))
    lines = ["BEGIN header", "", "           Real Lattice(A)               Lattice parameters(A)    Cell Angles"]
    lines += [f"{r[0]:14.7f}{r[1]:14.7f}{r[2]:14.7f}   a = 1.0  alpha = 60.0" for r in lattice]
    lines += ["", "   1   ! nspins", "  {}  {}  {}   ! fine FFT grid along <a,b,c>".format(*values.shape), "END header", ""]
    for k in range(values.shape[2]):
        for j in range(values.shape[1]):
            for i in range(values.shape[0]):
                lines.append(f"{i + 1:6d}{j + 1:6d}{k + 1:6d}{values[i, j, k] * volume:20.12f}")
    Path(path).write_text("\n".join(lines) + "\n")


def write_chgcar(path, values, structure):
    from pymatgen.io.vasp import Chgcar, Poscar

    Chgcar(Poscar(structure), {"total": values * structure.lattice.volume}).write_file(str(path))


def write_cube_in_angstrom(path, values, structure):
    from ase.io.cube import write_cube

    with open(path, "w") as handle:
        write_cube(handle, structure.to_ase_atoms(), data=values)


@pytest.mark.parametrize(
    "name, write, units",
    [
        ("cu.den_fmt", lambda p, v, s: write_den_fmt(p, v, s.lattice.matrix), "e/bohr^3"),
        ("CHGCAR", write_chgcar, "e/bohr^3"),
        ("cu_density_in_A.cube", write_cube_in_angstrom, "e/A^3"),
    ],
)
def test_every_density_format_gives_the_same_electrons_per_cubic_angstrom(tmp_path, copper, name, write, units):
    structure, density = copper
    write(tmp_path / name, density.values, structure)
    again = read_density(tmp_path / name, units)
    np.testing.assert_allclose(again.values, density.values, rtol=1e-6, atol=1e-9)
    np.testing.assert_allclose(again.lattice @ again.lattice.T, structure.lattice.matrix @ structure.lattice.matrix.T,
                               atol=1e-4)
    assert again.electrons == pytest.approx(11.0, rel=1e-4)


def test_a_qe_cube_is_read_in_electrons_per_cubic_bohr(copper):
    structure, density = copper
    assert density.values.max() * BOHR_TO_ANGSTROM**3 == pytest.approx(1.3839, rel=1e-9)  # the cube's largest value


@pytest.mark.parametrize(
    "name, text, message",
    [
        ("rho.xsf", "anything", "unknown density format"),
        ("bad.den_fmt", "no header here\n", "not a CASTEP .den_fmt"),
        ("gap.den_fmt", "BEGIN header\n Real Lattice(A)\n1 0 0\n0 1 0\n0 0 1\nEND header\n1 1 1 0.5\n2 2 2 0.5\n",
         "do not fill a 2×2×2 grid"),
    ],
)
def test_unreadable_densities_are_refused_by_name(tmp_path, name, text, message):
    (tmp_path / name).write_text(text)
    with pytest.raises(ValueError, match=message):
        read_density(tmp_path / name)


def run(tmp_path, *options):
    from tarvik.cli import main

    import json

    out = tmp_path / "out"
    code = main(["predict", *options, "--out", str(out)])
    return code, (json.loads(next(out.glob("*_run.json")).read_text()) if code == 0 else None)


@pytest.fixture(scope="module")
def copper_run(tmp_path_factory):
    code, record = run(tmp_path_factory.mktemp("cu"))
    assert code == 0
    return record


def test_copper_from_its_density_has_both_basins_octahedral_lowest(copper_run):
    assert copper_run["model"]["name"] == "uep"
    sites = {s["wyckoff"]: s for s in copper_run["sites"]}
    assert sorted(sites) == ["4b", "8c"], "octahedral (4b) and tetrahedral (8c) are both minima"
    assert copper_run["sites"][0]["wyckoff"] == "4b"
    assert 1.3 <= sites["8c"]["relative_energy_eV"] <= 2.0
    assert sites["4b"]["nearest_distances_angstrom"]["Cu"] == pytest.approx(1.807, abs=0.001)


def test_copper_has_no_minimum_near_an_atom_at_the_density_roads_exclusion(copper_run):
    assert copper_run["settings"]["min_distance"]["value"] == 0.5
    for site in copper_run["sites"]:
        assert site["nearest_distances_angstrom"]["Cu"] > 1.2


def test_silicon_from_its_density_puts_t_lowest_and_h_above(tmp_path):
    code, record = run(tmp_path, "--example", "si")
    assert code == 0
    lowest = record["sites"][0]
    assert lowest["nearest_distances_angstrom"]["Si"] == pytest.approx(2.351, abs=0.002)  # T: 4 Si at √3/4 a
    # The hexagonal site (6 Si at 2.251 Å) is a saddle between T sites, above T.
    hexagonal = [s for s in record["sites"] + record["stationary_points"]
                 if s["nearest_distances_angstrom"]["Si"] == pytest.approx(2.251, abs=0.002)]
    assert hexagonal and all(s["relative_energy_eV"] > 0.05 for s in hexagonal)


@pytest.mark.parametrize(
    "options, message",
    [
        (["--zval", "Cu=10"], "holds 11.0000 electrons per cell, but the valence charges add up to 10 (1 Cu × 10)"),
        (["--zval", "Cu=11", "--density-units", "e/A^3"], "holds 1.6300 electrons"),
        (["--pseudo-dir", "."], "no UPF file for Cu"),
    ],
)
def test_a_density_that_does_not_match_the_valence_charges_is_refused(tmp_path, capsys, options, message, monkeypatch):
    monkeypatch.chdir(tmp_path)
    code, _ = run(tmp_path, str(EXAMPLES / "cu" / "POSCAR"), "--density", str(CU_DENSITY), *options)
    assert code == 1
    assert message in capsys.readouterr().err
    assert not (tmp_path / "out").exists()


def test_a_chgcar_of_another_cell_is_refused(tmp_path, capsys, copper):
    structure, density = copper
    bigger = structure.copy()
    bigger.scale_lattice(structure.volume * 1.1)
    write_chgcar(tmp_path / "CHGCAR", density.values, bigger)
    code, _ = run(tmp_path, str(EXAMPLES / "cu" / "POSCAR"), "--density", str(tmp_path / "CHGCAR"), "--zval", "Cu=11")
    assert code == 1
    assert "CHGCAR's cell does not match" in capsys.readouterr().err


@pytest.mark.parametrize(
    "options, message",
    [
        (["--grid", str(EXAMPLES / "cu" / "cu_potential.cube"), "--density", str(CU_DENSITY)], "not both"),
        (["--example-grid"], "--example-grid runs a bundled example"),
    ],
)
def test_the_two_roads_are_not_mixed(tmp_path, capsys, options, message):
    code, _ = run(tmp_path, str(EXAMPLES / "cu" / "POSCAR"), *options)
    assert code == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("width, resolved", [(0.2, True), (0.05, False)])
def test_the_model_says_whether_the_grid_resolves_the_ions(copper, width, resolved):
    from tarvik.uep import UEPModel

    structure, density = copper
    model = UEPModel(density.values, structure.lattice.matrix, structure.frac_coords, [11.0], width)
    assert (model.unresolved <= UEPModel.RESOLVED) == resolved


def test_a_density_cube_of_another_crystal_is_refused(tmp_path, capsys):
    code, _ = run(tmp_path, str(EXAMPLES / "cu" / "POSCAR"), "--density", str(EXAMPLES / "si" / "si_density.cube"),
                  "--zval", "Cu=11")
    assert code == 1
    assert "si_density.cube's cell does not match" in capsys.readouterr().err
