import itertools
import json

import numpy as np
import pytest
import spglib
from pymatgen.core import Element, Lattice, Structure

from tarvik.config import SHANNON_RADII
from tarvik.loader import CrystalData
from tarvik.physics import DeveVere

A_NACL = 5.64


@pytest.fixture(scope="module")
def rock_salt():
    return Structure.from_spacegroup(
        "Fm-3m", Lattice.cubic(A_NACL), ["Na", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]]
    )


@pytest.fixture(scope="module")
def crystal(rock_salt):
    return CrystalData.from_structure(rock_salt)


def test_from_structure_unit_cell(crystal, rock_salt):
    assert crystal.n_atoms_unit == 8
    assert crystal.positions.shape == (216, 3)
    np.testing.assert_array_equal(crystal.positions[:8], rock_salt.cart_coords)
    np.testing.assert_allclose(crystal.frac_coords, rock_salt.frac_coords, atol=1e-12)
    np.testing.assert_array_equal(crystal.lattice_matrix, rock_salt.lattice.matrix)
    assert crystal.formula == rock_salt.formula == "Na4 Cl4"
    assert crystal.space_group == "Fm-3m"
    assert crystal.volume == pytest.approx(A_NACL**3)
    assert crystal.structure is rock_salt
    json.dumps({"space_group": crystal.space_group, "volume": crystal.volume})


def test_images_are_unit_cell_shifted_by_lattice_vectors(crystal):
    unit = crystal.positions[:8]
    shifts = [s for s in itertools.product((-1, 0, 1), repeat=3) if s != (0, 0, 0)]
    for block, shift in enumerate(shifts, start=1):
        image = crystal.positions[8 * block : 8 * (block + 1)]
        expected = np.tile(np.array(shift) * A_NACL, (8, 1))
        np.testing.assert_allclose(image - unit, expected, atol=1e-9)
        assert list(crystal.symbols[8 * block : 8 * (block + 1)]) == list(crystal.symbols[:8])


def test_symbol_mask_selects_positions(crystal, rock_salt):
    assert crystal.symbols.dtype.kind == "U"
    mask = crystal.symbols == "Cl"
    assert mask.shape == (216,) and mask.sum() == 108
    assert set(crystal.symbols[mask]) == {"Cl"}
    cl_unit = [site.coords for site in rock_salt if site.specie.symbol == "Cl"]
    np.testing.assert_array_equal(crystal.positions[mask][:4], cl_unit)


def _spglib_raises(cell):
    raise spglib.SpglibError("no symmetry found")


@pytest.mark.parametrize("failing_search", [lambda cell: None, _spglib_raises])
def test_space_group_falls_back_to_p1_when_spglib_fails(rock_salt, monkeypatch, failing_search):
    monkeypatch.setattr(spglib, "get_symmetry_dataset", failing_search)
    assert CrystalData.from_structure(rock_salt).space_group == "P1"


@pytest.mark.parametrize("name", ["NaCl.cif", "POSCAR"])
def test_from_file(rock_salt, tmp_path, name):
    path = tmp_path / name
    rock_salt.to(filename=str(path))
    crystal = CrystalData.from_file(path)
    assert crystal.n_atoms_unit == 8
    assert sorted(crystal.symbols[:8]) == ["Cl"] * 4 + ["Na"] * 4
    assert crystal.space_group == "Fm-3m"
    assert crystal.volume == pytest.approx(A_NACL**3)


def test_from_file_missing(tmp_path):
    with pytest.raises(FileNotFoundError, match="nowhere.cif"):
        CrystalData.from_file(tmp_path / "nowhere.cif")


def test_from_file_unreadable(tmp_path):
    path = tmp_path / "broken.cif"
    path.write_text("this is not a crystal\n")
    with pytest.raises(ValueError, match="broken.cif"):
        CrystalData.from_file(path)


def test_hand_built_crystal_and_expanded_round_trip():
    lattice = np.diag([2.0, 3.0, 4.0])
    copper = CrystalData(lattice_matrix=lattice, positions=[[1.0, 1.5, 2.0]], symbols=["Cu"])
    assert (copper.formula, copper.space_group, copper.n_atoms_unit) == ("Cu1", "P1", 1)
    assert copper.volume == pytest.approx(24.0)
    np.testing.assert_allclose(copper.frac_coords, [[0.5, 0.5, 0.5]])
    np.testing.assert_allclose(copper.positions[1], [-1.0, -1.5, -2.0])

    again = CrystalData(
        lattice_matrix=lattice, positions=copper.positions, symbols=copper.symbols, n_atoms_unit=1
    )
    np.testing.assert_array_equal(again.positions, copper.positions)


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(lattice_matrix=np.eye(2)), "3x3"),
        (dict(symbols=["Cu", "O"]), "2 symbols"),
        (dict(positions=np.zeros((5, 3)), symbols=["Cu"] * 5, n_atoms_unit=2), "expected 2 or 54"),
        (dict(positions=np.zeros((27, 3)), symbols=["Cu"] * 27, n_atoms_unit=1), "periodic images"),
    ],
)
def test_crystal_rejects_inconsistent_input(changes, message):
    kwargs = dict(lattice_matrix=np.eye(3), positions=[[0, 0, 0]], symbols=["Cu"]) | changes
    with pytest.raises(ValueError, match=message):
        CrystalData(**kwargs)


def test_site_from_frac_and_defaults():
    lattice = [[2.0, 0, 0], [1.0, 2.0, 0], [0, 0, 5.0]]
    site = DeveVere.from_frac([0.5, 0.5, 0.2], lattice, probability=42, distances={"O": 1.0})
    np.testing.assert_allclose(site.cart_coords, [1.5, 1.0, 1.0])
    assert site.frac_coords.dtype == float
    assert (site.probability, site.energy, site.zpe, site.count) == (42.0, 0.0, 0.0, 1)
    assert site.distances == {"O": 1.0}
    assert site.is_supercell is False


def test_supercell_index_exists_only_when_given():
    plain = DeveVere([0, 0, 0], [0, 0, 0])
    assert not hasattr(plain, "supercell_index")
    assert "supercell_index" not in vars(plain)
    assert getattr(plain, "supercell_index", [0, 0, 0]) == [0, 0, 0]

    shifted = DeveVere([0, 0, 0], [0, 0, 0], supercell_index=np.array([1, 0, -1]), is_supercell=1)
    assert shifted.supercell_index == [1, 0, -1]
    assert shifted.is_supercell is True
    assert json.loads(json.dumps(shifted.supercell_index)) == [1, 0, -1]


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(frac_coords=[0, 0]), r"frac_coords .*\[0, 0\]"),
        (dict(cart_coords=[[0, 0, 0]]), "cart_coords"),
        (dict(frac_coords=["a", 0, 0]), "frac_coords"),
        (dict(supercell_index=[0, 0.5, 0]), "supercell_index"),
        (dict(supercell_index=[1, 0]), "supercell_index"),
        (dict(count=0), "count"),
    ],
)
def test_site_rejects_bad_values(changes, message):
    kwargs = dict(frac_coords=[0, 0, 0], cart_coords=[0, 0, 0]) | changes
    with pytest.raises(ValueError, match=message):
        DeveVere(**kwargs)


def test_shannon_radii_cover_h_to_u_with_positive_floats():
    assert list(SHANNON_RADII) == [Element.from_Z(z).symbol for z in range(1, 93)]
    assert all(isinstance(r, float) and r > 0 for r in SHANNON_RADII.values())


@pytest.mark.parametrize(
    "symbol, radius",
    [
        ("O", 1.40),  # O2- VI
        ("Na", 1.02),  # Na+ VI
        ("Cl", 1.81),  # Cl- VI
        ("Cu", 0.73),  # Cu2+ VI
        ("Fe", 0.645),  # Fe3+ VI high spin
        ("La", 1.032),  # La3+ VI
        ("H", 0.3),
    ],
)
def test_shannon_radius_values(symbol, radius):
    assert SHANNON_RADII[symbol] == pytest.approx(radius)
