"""File layouts of the exporters, checked against literal text for a tiny crystal."""

import json
from types import SimpleNamespace

import numpy as np
import pytest

from reference import exporter as ref
from tarvik.exporter import (
    CIFExporter,
    CSVExporter,
    JSONExporter,
    VestaExporter,
    XYZExporter,
)
from tarvik.loader import CrystalData
from tarvik.physics import DeveVere

LATTICE = np.diag([4.0, 5.0, 6.0])


@pytest.fixture
def crystal():
    # Fe at the origin, O at fractional (0.5, 0.25, 0).
    return CrystalData(
        lattice_matrix=LATTICE,
        positions=[[0.0, 0.0, 0.0], [2.0, 1.25, 0.0]],
        symbols=["Fe", "O"],
        formula="Fe1 O1",
        space_group="Pmm2",
    )


@pytest.fixture
def sites():
    return [
        DeveVere.from_frac([0.125, 0.125, 0.125], LATTICE, probability=87.25, energy=-1.23456,
                           zpe=0.12, distances={"Fe": 2.0, "O": 1.7320508075688772}, count=4),
        # z just below zero prints as -0.000000
        DeveVere.from_frac([0.75, 0.5, -1e-9], LATTICE, probability=87.35, energy=0.0, zpe=0.5,
                           distances={"O": 2.5}, count=2, supercell_index=[1, 0, -1]),
    ]


VESTA_HEAD = """#VESTA_3.0.0
TITLE
DeveVere Prediction: Fe1 O1

CRYSTAL
SYMGRP
  1 P 1
LATTICE
"""


def test_vesta_unit_cell(crystal, sites):
    assert VestaExporter().generate_vesta_content(crystal, sites) == VESTA_HEAD + """\
  4.000000 5.000000 6.000000 90.0000 90.0000 90.0000
REFPOS
  Fe1 Fe 1.0 0.000000 0.000000 0.000000 0
  O2 O 1.0 0.500000 0.250000 0.000000 0
  Mu1 X 1.0 0.125000 0.125000 0.125000 0
  Mu2 X 1.0 0.750000 0.500000 -0.000000 0
END

STYLE
END"""


def test_vesta_supercell_numbers_atoms_across_cells(crystal, sites):
    # Cell -1 then cell 0 along a; sites sit in the cell at the offset (x + 1) / 2.
    text = VestaExporter().generate_vesta_content(crystal, sites, (2, 1, 1))
    assert text == VESTA_HEAD + """\
  8.000000 5.000000 6.000000 90.0000 90.0000 90.0000
REFPOS
  Fe1 Fe 1.0 0.000000 0.000000 0.000000 0
  O2 O 1.0 0.250000 0.250000 0.000000 0
  Fe3 Fe 1.0 0.500000 0.000000 0.000000 0
  O4 O 1.0 0.750000 0.250000 0.000000 0
  Mu1 X 1.0 0.562500 0.125000 0.125000 0
  Mu2 X 1.0 0.875000 0.500000 -0.000000 0
END

STYLE
END"""


def test_vesta_without_sites_ends_after_atoms(crystal):
    text = VestaExporter().generate_vesta_content(crystal, [])
    assert text.endswith("REFPOS\n  Fe1 Fe 1.0 0.000000 0.000000 0.000000 0\n"
                         "  O2 O 1.0 0.500000 0.250000 0.000000 0\nEND\n\nSTYLE\nEND")


def test_xyz_unit_cell(crystal, sites):
    assert XYZExporter().generate_xyz_content(crystal, sites) == """4
DeveVere Prediction: Fe1 O1 - Supercell 1x1x1
Fe 0.000000 0.000000 0.000000
O 2.000000 1.250000 0.000000
Mu 0.500000 0.625000 0.750000
Mu 3.000000 2.500000 -0.000000"""


def test_xyz_supercell_lies_around_the_home_cell(crystal, sites):
    # Cells (-1,-1,0), (-1,0,0), (0,-1,0), (0,0,0); sites stay unshifted.
    assert XYZExporter().generate_xyz_content(crystal, sites, (2, 2, 1)) == """10
DeveVere Prediction: Fe1 O1 - Supercell 2x2x1
Fe -4.000000 -5.000000 0.000000
O -2.000000 -3.750000 0.000000
Fe -4.000000 0.000000 0.000000
O -2.000000 1.250000 0.000000
Fe 0.000000 -5.000000 0.000000
O 2.000000 -3.750000 0.000000
Fe 0.000000 0.000000 0.000000
O 2.000000 1.250000 0.000000
Mu 0.500000 0.625000 0.750000
Mu 3.000000 2.500000 -0.000000"""


def test_xyz_without_sites_counts_atoms_only(crystal):
    text = XYZExporter().generate_xyz_content(crystal, [], (1, 3, 2))
    lines = text.split("\n")
    assert lines[0] == "12" and len(lines) == 14
    assert lines[1] == "DeveVere Prediction: Fe1 O1 - Supercell 1x3x2"


CIF_LOOP = """
_symmetry_space_group_name_H-M 'P 1'
_symmetry_Int_Tables_number 1

loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
"""


def test_cif_unit_cell(crystal, sites):
    assert CIFExporter().generate_cif_content(crystal, sites) == """data_Fe1O1_DeveVeres

_cell_length_a 4.000000
_cell_length_b 5.000000
_cell_length_c 6.000000
_cell_angle_alpha 90.0000
_cell_angle_beta 90.0000
_cell_angle_gamma 90.0000
""" + CIF_LOOP + """\
Fe1 Fe 0.000000 0.000000 0.000000
O2 O 0.500000 0.250000 0.000000
Mu1 X 0.125000 0.125000 0.125000
Mu2 X 0.750000 0.500000 -0.000000"""


def test_cif_supercell_layers_along_c(crystal, sites):
    # Three layers at z/3, (z+1)/3, (z+2)/3; sites in the middle one.
    assert CIFExporter().generate_cif_content(crystal, sites, (1, 1, 3)) == """data_Fe1O1_DeveVeres

_cell_length_a 4.000000
_cell_length_b 5.000000
_cell_length_c 18.000000
_cell_angle_alpha 90.0000
_cell_angle_beta 90.0000
_cell_angle_gamma 90.0000
""" + CIF_LOOP + """\
Fe1 Fe 0.000000 0.000000 0.000000
O2 O 0.500000 0.250000 0.000000
Fe3 Fe 0.000000 0.000000 0.333333
O4 O 0.500000 0.250000 0.333333
Fe5 Fe 0.000000 0.000000 0.666667
O6 O 0.500000 0.250000 0.666667
Mu1 X 0.125000 0.125000 0.375000
Mu2 X 0.750000 0.500000 0.333333"""


def test_cif_without_sites_ends_with_last_atom(crystal):
    assert CIFExporter().generate_cif_content(crystal, []).endswith(
        "_atom_site_fract_z\nFe1 Fe 0.000000 0.000000 0.000000\nO2 O 0.500000 0.250000 0.000000")


def test_csv_rows(crystal, sites):
    # 87.25 is a tie rounded to even, 87.35 is stored just below 87.35.
    assert CSVExporter().generate_csv_content(crystal, sites) == (
        "Site,Confidence_%,Frac_X,Frac_Y,Frac_Z,Cart_X,Cart_Y,Cart_Z,Energy,ZPE_eV,"
        "Fe_dist_A,O_dist_A\n"
        "Site_1,87.2,0.125000,0.125000,0.125000,0.500000,0.625000,0.750000,-1.2346,0.1200,"
        "2.0,1.7320508075688772\n"
        "Site_2,87.3,0.750000,0.500000,-0.000000,3.000000,2.500000,-0.000000,0.0000,0.5000,"
        "N/A,2.5")


def test_csv_without_sites_is_the_header(crystal):
    assert CSVExporter().generate_csv_content(crystal, []) == (
        "Site,Confidence_%,Frac_X,Frac_Y,Frac_Z,Cart_X,Cart_Y,Cart_Z,Energy,ZPE_eV,"
        "Fe_dist_A,O_dist_A")


def test_csv_elements_in_code_point_order_and_plain_values():
    crystal = SimpleNamespace(n_atoms_unit=5, symbols=np.array(["Ti", "O", "Ba", "Fe", "Ti", "Zn"]))
    site = SimpleNamespace(probability=50, frac_coords=np.array([0, 1, 2]),
                           cart_coords=np.array([0.5, 1.5, 2.5], dtype=np.float32),
                           energy=np.float64(-2.5), zpe=np.float32(0.25),
                           distances={"Ba": 2, "Ti": np.float64(1.5), "O": "far"})
    header, row = CSVExporter().generate_csv_content(crystal, [site]).split("\n")
    # Zn lies beyond n_atoms_unit and gets no column.
    assert header.endswith("ZPE_eV,Ba_dist_A,Fe_dist_A,O_dist_A,Ti_dist_A")
    assert row == "Site_1,50.0,0.000000,1.000000,2.000000,0.500000,1.500000,2.500000," \
                  "-2.5000,0.2500,2,N/A,far,1.5"


def test_csv_single_element_has_eleven_columns():
    crystal = SimpleNamespace(n_atoms_unit=2, symbols=["Cu", "Cu"])
    assert len(CSVExporter().generate_csv_content(crystal, []).split(",")) == 11


def test_csv_field_without_number_raises():
    crystal = SimpleNamespace(n_atoms_unit=1, symbols=["Cu"])
    site = SimpleNamespace(probability=1.0, frac_coords=np.zeros(3), cart_coords=np.zeros(3),
                           energy=None, zpe=0.0, distances={})
    with pytest.raises(TypeError, match="NoneType"):
        CSVExporter().generate_csv_content(crystal, [site])


def test_json_document(crystal, sites):
    text = JSONExporter().generate_json_content(crystal, sites, (2, 1, 1))
    assert text == ref.json_text(crystal, sites, (2, 1, 1))
    doc = json.loads(text)
    assert doc["metadata"] == {"supercell_dims": [2, 1, 1]}
    assert len(doc["structure"]["atoms"]) == 2
    assert [s["supercell_index"] for s in doc["muon_sites"]] == [[0, 0, 0], [1, 0, -1]]
    assert text.startswith('{\n  "metadata": {\n    "supercell_dims": [\n      2,\n')
    assert not text.endswith("\n")


def test_json_without_sites(crystal):
    text = JSONExporter().generate_json_content(crystal, [])
    assert text.endswith('  "muon_sites": []\n}')


def test_json_odd_values_match_json_dumps():
    crystal = SimpleNamespace(
        formula='Fe\u2082O\u2083 \U0001F600 "q" \\ \n\t\b\f\r\x01\x7f\ud800',
        space_group=None, volume=float("nan"), n_atoms_unit=1,
        lattice_matrix=np.diag([1.0, 1e-300, 1e16]), positions=np.array([[1, 2, 3], [4, 5, 6]]),
        symbols=np.array(["Fe", "O"]))
    site = SimpleNamespace(
        probability=float("inf"), frac_coords=np.array([0.1, -0.0, 1e-5]),
        cart_coords=np.array([1e22, 5e-324, 2.5], dtype=np.float32), energy=-float("inf"),
        zpe=10**40, count=True,
        distances={"Fe": np.float64(0.1), "nested": [(), {}, [1, [2.5, None]], {"é": False}]})
    text = JSONExporter().generate_json_content(crystal, [site], (3, 3, 3))
    assert text == ref.json_text(crystal, [site], (3, 3, 3))
    assert "NaN" in text and "-Infinity" in text and "\\ud83d\\ude00" in text


@pytest.mark.parametrize("distances", [{1: 2.0, None: 1.5, True: 0.5}, {"Fe": [1, 2]}])
def test_json_values_left_to_python_keep_its_output(crystal, sites, distances):
    class Row(list):
        pass

    sites[0].distances = {k: Row(v) if isinstance(v, list) else v for k, v in distances.items()}
    text = JSONExporter().generate_json_content(crystal, sites)
    assert text == ref.json_text(crystal, sites, (1, 1, 1))


def test_json_unserialisable_value_raises_like_json_dumps(crystal, sites):
    sites[0].count = np.int64(4)
    with pytest.raises(TypeError, match="Object of type int64 is not JSON serializable"):
        JSONExporter().generate_json_content(crystal, sites)
