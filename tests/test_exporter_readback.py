"""Exported files read back by independent readers: pymatgen and ASE, json, csv."""

import csv
import json
import warnings

import ase.io
import numpy as np
import pytest
from pymatgen.core import Lattice
from pymatgen.io.cif import CifParser

from tarvik.exporter import MultiFormatExporter
from tarvik.loader import CrystalData
from tarvik.physics import DeveVere

LATTICE = np.array([[5.1, 0.0, 0.0], [0.8, 5.9, 0.0], [-0.6, 0.7, 6.7]])
UNIT_FRACTIONS = np.array([[0.05, 0.1, 0.15], [0.55, 0.45, 0.35], [0.3, 0.8, 0.65]])
SYMBOLS = ["Fe", "O", "O"]
SITE_FRACTIONS = np.array([[0.25, 0.25, 0.5], [0.7, 0.1, 0.9]])
DIMS = [(1, 1, 1), (2, 1, 3), (2, 2, 1)]


@pytest.fixture
def crystal():
    return CrystalData(lattice_matrix=LATTICE, positions=UNIT_FRACTIONS @ LATTICE,
                       symbols=SYMBOLS, formula="Fe1 O2")


@pytest.fixture
def sites():
    return [
        DeveVere.from_frac(SITE_FRACTIONS[0], LATTICE, probability=71.5, energy=-2.25, zpe=0.3,
                           distances={"Fe": 1.9, "O": 1.05}, count=2),
        DeveVere.from_frac(SITE_FRACTIONS[1], LATTICE, probability=12.0, energy=-1.5, zpe=0.25,
                           distances={"O": 2.2}, count=8, supercell_index=[1, 0, 0]),
    ]


def _cells(dims):
    ranges = [range(-(d // 2), d - d // 2) for d in dims]
    return [(i, j, k) for i in ranges[0] for j in ranges[1] for k in ranges[2]]


def _expected_fractions(dims):
    """Supercell fractional coordinates of atoms then sites, and their symbols."""
    offsets, scale = np.array([d // 2 for d in dims]), np.array(dims)
    atoms = [(UNIT_FRACTIONS + np.array(cell) + offsets) / scale for cell in _cells(dims)]
    sites = (SITE_FRACTIONS + offsets) / scale
    return np.vstack(atoms + [sites]), SYMBOLS * len(_cells(dims))


def _export(tmp_path, crystal, sites, fmt, dims):
    path = tmp_path / f"out.{fmt}"
    assert MultiFormatExporter().export(str(path), crystal, sites, supercell_dims=dims)
    return path


@pytest.mark.parametrize("dims", DIMS)
def test_cif_read_by_pymatgen(tmp_path, crystal, sites, dims):
    path = _export(tmp_path, crystal, sites, "cif", dims)
    fractions, symbols = _expected_fractions(dims)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "X" is no element to pymatgen: it reads a dummy species
        parser = CifParser(str(path))
        [structure] = parser.parse_structures(primitive=False)
    [block] = parser._cif.data.values()
    assert block.data["_atom_site_type_symbol"] == symbols + ["X", "X"]
    assert block.data["_atom_site_label"][-2:] == ["Mu1", "Mu2"]
    loop = np.array([[float(v) for v in block.data[f"_atom_site_fract_{axis}"]] for axis in "xyz"])
    np.testing.assert_allclose(loop.T, fractions, atol=5e-7)

    assert len(structure) == len(fractions)
    assert structure.composition["Fe"] == len(_cells(dims))
    expected = Lattice(LATTICE * np.array(dims)[:, np.newaxis])
    np.testing.assert_allclose(structure.lattice.abc, expected.abc, atol=1e-6)
    np.testing.assert_allclose(structure.lattice.angles, expected.angles, atol=1e-4)
    np.testing.assert_allclose(np.sort(structure.frac_coords, axis=0),
                               np.sort(fractions, axis=0), atol=5e-7)


@pytest.mark.parametrize("dims", DIMS)
def test_cif_read_by_ase(tmp_path, crystal, sites, dims):
    path = _export(tmp_path, crystal, sites, "cif", dims)
    fractions, symbols = _expected_fractions(dims)
    atoms = ase.io.read(str(path), format="cif")
    assert atoms.get_chemical_symbols() == symbols + ["X", "X"]
    np.testing.assert_allclose(atoms.get_scaled_positions(), fractions % 1.0, atol=5e-7)
    np.testing.assert_allclose(atoms.cell.cellpar()[:3], np.linalg.norm(LATTICE, axis=1) * dims,
                               atol=1e-6)


@pytest.mark.parametrize("dims", DIMS)
def test_xyz_read_by_ase(tmp_path, crystal, sites, dims):
    path = _export(tmp_path, crystal, sites, "xyz", dims)
    # ASE knows no element "Mu"; its dummy element "X" stands in to read the sites too.
    text = path.read_text().replace("\nMu ", "\nX ")
    path.write_text(text)
    atoms = ase.io.read(str(path), format="xyz")
    shifts = [np.array(cell) @ LATTICE for cell in _cells(dims)]
    expected = np.vstack([crystal.positions[:3] + s for s in shifts]
                         + [[s.cart_coords for s in sites]])
    assert atoms.get_chemical_symbols() == SYMBOLS * len(shifts) + ["X", "X"]
    np.testing.assert_allclose(atoms.positions, expected, atol=5e-7)


def test_json_read_back(tmp_path, crystal, sites):
    doc = json.loads(_export(tmp_path, crystal, sites, "json", (2, 1, 3)).read_text())
    assert doc["metadata"] == {"supercell_dims": [2, 1, 3]}
    structure = doc["structure"]
    assert structure["formula"] == "Fe1 O2" and structure["n_atoms"] == 3
    assert structure["lattice"] == LATTICE.tolist()
    assert [a["symbol"] for a in structure["atoms"]] == SYMBOLS
    assert [a["cart_coords"] for a in structure["atoms"]] == crystal.positions[:3].tolist()
    for entry, site, number in zip(doc["muon_sites"], sites, [1, 2], strict=True):
        assert entry["site_id"] == number
        assert entry["frac_coords"] == site.frac_coords.tolist()
        assert entry["cart_coords"] == site.cart_coords.tolist()
        assert entry["confidence_percent"] == site.probability
        assert entry["distances_ang"] == site.distances
        assert entry["symmetry_multiplicity"] == site.count
    assert [e["supercell_index"] for e in doc["muon_sites"]] == [[0, 0, 0], [1, 0, 0]]


def test_csv_read_back(tmp_path, crystal, sites):
    path = _export(tmp_path, crystal, sites, "csv", (1, 1, 1))
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    assert [r["Site"] for r in rows] == ["Site_1", "Site_2"]
    for row, site in zip(rows, sites, strict=True):
        frac = [float(row[f"Frac_{a}"]) for a in "XYZ"]
        cart = [float(row[f"Cart_{a}"]) for a in "XYZ"]
        np.testing.assert_allclose(frac, site.frac_coords, atol=5e-7)
        np.testing.assert_allclose(cart, site.cart_coords, atol=5e-7)
        assert float(row["Confidence_%"]) == pytest.approx(site.probability, abs=0.05)
        assert float(row["Energy"]) == pytest.approx(site.energy, abs=5e-5)
    assert [rows[0]["Fe_dist_A"], rows[0]["O_dist_A"]] == ["1.9", "1.05"]
    assert [rows[1]["Fe_dist_A"], rows[1]["O_dist_A"]] == ["N/A", "2.2"]
