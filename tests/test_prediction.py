"""The prediction run: energy model, cell check and the copper example end to end."""

from pathlib import Path

import numpy as np
import pytest

from tarvik.predict.consistency import check_grid_matches_structure
from tarvik.predict.energy import GridEnergy
from tarvik.predict.sites import zero_point_energy

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def _grid_and_truth(shape):
    def truth(f):
        return np.cos(2 * np.pi * f[0]) + 0.5 * np.sin(2 * np.pi * (f[1] + f[2]))

    axes = [np.arange(n) / n for n in shape]
    fx, fy, fz = np.meshgrid(*axes, indexing="ij")
    return truth(np.array([fx, fy, fz])), truth


SKEWED = np.array([[3.0, 0.0, 0.0], [1.0, 3.5, 0.0], [0.5, 0.3, 4.0]])


@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_energy_passes_through_grid_values_with_the_chosen_sign(sign):
    values, _ = _grid_and_truth((10, 12, 14))
    energy = GridEnergy(values, SKEWED, sign=sign)
    for index in [(0, 0, 0), (3, 4, 5), (9, 11, 13)]:
        frac = np.array(index) / np.array([10, 12, 14])
        assert energy(frac)[0] == pytest.approx(sign * values[index], abs=1e-12)


# One NaN used to spread through the spline and end the run in "Eigenvalues did not converge".
@pytest.mark.parametrize("bad, message", [
    ({(0, 1, 2): np.nan}, "holds 1 values that are not finite, by grid index (i, j, k): nan at (0, 1, 2)"),
    ({(3, 3, 3): -np.inf, (0, 0, 1): np.inf},
     "holds 2 values that are not finite, by grid index (i, j, k): inf at (0, 0, 1), -inf at (3, 3, 3)"),
    ({(i, 0, 0): np.nan for i in range(5)},
     "holds 5 values that are not finite, by grid index (i, j, k): nan at (0, 0, 0), nan at (1, 0, 0), "
     "nan at (2, 0, 0) and 2 more"),
])
def test_grid_values_that_are_not_finite_are_named(bad, message):
    values, _ = _grid_and_truth((6, 6, 6))
    for index, value in bad.items():
        values[index] = value
    with pytest.raises(ValueError) as raised:
        GridEnergy(values, SKEWED)
    assert str(raised.value) == "the potential grid " + message


def test_energy_is_periodic_and_close_to_the_sampled_function():
    values, truth = _grid_and_truth((24, 24, 24))
    energy = GridEnergy(values, SKEWED, sign=1.0)
    f = np.array([0.31, 0.77, 0.12])
    assert energy(f)[0] == pytest.approx(energy(f + [1, -2, 3])[0], abs=1e-12)
    assert energy(f)[0] == pytest.approx(truth(f), abs=1e-3)


def test_gradient_and_hessian_are_cartesian_derivatives():
    values, _ = _grid_and_truth((10, 12, 14))
    energy = GridEnergy(values, SKEWED, sign=1.0)
    inv = np.linalg.inv(SKEWED)
    f = np.array([0.3, 0.77, 0.1])
    e, grad, hess = energy(f)
    step = 1e-6
    # A Cartesian displacement dx moves the fractional position by dx · inv.
    shifts = [np.eye(3)[d] @ inv * step for d in range(3)]
    numeric_grad = [(energy(f + s)[0] - energy(f - s)[0]) / (2 * step) for s in shifts]
    numeric_hess = [(energy(f + s)[1] - energy(f - s)[1]) / (2 * step) for s in shifts]
    np.testing.assert_allclose(grad, numeric_grad, rtol=1e-6, atol=1e-7)
    np.testing.assert_allclose(hess, numeric_hess, rtol=1e-5, atol=1e-5)
    np.testing.assert_array_equal(hess, hess.T)


def test_zero_point_energy_skips_and_counts_soft_modes():
    stiff = np.diag([2.0, 2.0, 2.0])
    saddle = np.diag([2.0, 2.0, -1.0])
    zpe_stiff, soft_stiff = zero_point_energy(stiff)
    zpe_saddle, soft_saddle = zero_point_energy(saddle)
    assert (soft_stiff, soft_saddle) == (0, 1)
    assert zpe_saddle == pytest.approx(zpe_stiff * 2 / 3)
    # A muon in a 2 eV/Å² well: hbar*omega = 0.2715 eV per mode, a textbook magnitude.
    assert zpe_stiff == pytest.approx(3 * 0.5 * 0.2715, rel=1e-3)


def test_cube_cell_matches_its_structure_and_refuses_another():
    from pymatgen.core import Structure

    cube = EXAMPLES / "cu" / "cu_potential.cube"
    structure = Structure.from_file(EXAMPLES / "cu" / "POSCAR")
    check_grid_matches_structure(cube, structure)
    structure.scale_lattice(structure.volume * 1.03)
    with pytest.raises(ValueError, match="does not match"):
        check_grid_matches_structure(cube, structure)


def test_copper_example_finds_the_octahedral_site(tmp_path, capsys):
    from tarvik.cli import main
    from tarvik.loader import CrystalData
    from tarvik.symmetry import SymmetryEngine

    out = tmp_path / "out"
    code = main(["predict", str(EXAMPLES / "cu" / "POSCAR"),
                 "--grid", str(EXAMPLES / "cu" / "cu_potential.cube"), "--out", str(out)])
    printed = capsys.readouterr().out
    assert code == 0, printed
    assert "Fm-3m" in printed

    import json

    record = json.loads((out / "Cu_run.json").read_text())
    assert sorted(Path(f["path"]).name for f in record["files"]) == sorted(
        p.name for p in out.iterdir() if p.name != "Cu_run.json")
    best = record["sites"][0]
    crystal = CrystalData.from_file(EXAMPLES / "cu" / "POSCAR")
    engine = SymmetryEngine(crystal.structure)
    assert engine.are_equivalent(np.array(best["frac"]), np.array([0.5, 0.5, 0.5]), 0.01)
    assert (best["multiplicity"], best["wyckoff"], best["kind"]) == (1, "4b", "minimum")
    # Half the fcc lattice constant from the nearest Cu: 3.614 Å / 2.
    assert best["nearest_distances_angstrom"]["Cu"] == pytest.approx(1.807, abs=0.01)


def test_missing_grid_is_a_clear_error_and_writes_nothing(tmp_path, capsys):
    from tarvik.cli import main

    out = tmp_path / "out"
    code = main(["predict", str(EXAMPLES / "cu" / "POSCAR"), "--grid", str(tmp_path / "none.cube"),
                 "--out", str(out)])
    assert code == 1
    assert "potential grid file not found" in capsys.readouterr().err
    assert not out.exists()


def test_mismatched_grid_is_refused(tmp_path, capsys):
    from tarvik.cli import main

    code = main(["predict", str(EXAMPLES / "si" / "POSCAR"),
                 "--grid", str(EXAMPLES / "cu" / "cu_potential.cube"), "--out", str(tmp_path / "o")])
    assert code == 1
    assert "does not match" in capsys.readouterr().err
