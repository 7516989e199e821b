"""`tarvik fields` on hand-built run records: what it adds to the record and writes beside it."""

import csv
import json

import numpy as np
import pytest

from tarvik.cli import main

FE_A = 2.8665
IRON_MCIF = """data_Fe
_cell_length_a 2.8665
_cell_length_b 2.8665
_cell_length_c 2.8665
_cell_angle_alpha 90
_cell_angle_beta 90
_cell_angle_gamma 90
_space_group_magn.name_BNS "P 1"
loop_
_space_group_symop_magn_operation.id
_space_group_symop_magn_operation.xyz
1 x,y,z,+1
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
Fe1 Fe 0.0 0.0 0.0
Fe2 Fe 0.5 0.5 0.5
loop_
_atom_site_moment.label
_atom_site_moment.crystalaxis_x
_atom_site_moment.crystalaxis_y
_atom_site_moment.crystalaxis_z
Fe1 0.0 0.0 2.22
Fe2 0.0 0.0 2.22
"""


def site(label, frac, equivalents, kind="minimum"):
    return {"rank": 1, "label": label, "kind": kind, "frac": frac, "equivalent_frac": equivalents,
            "multiplicity": len(equivalents), "energy_eV": 0.0, "extra_key": "kept"}


def write_record(path, lattice, species, frac_coords, sites, stationary=()):
    record = {"tarvik_version": "0", "structure": {"formula": species[0], "lattice_angstrom": lattice,
                                                   "species": species, "frac_coords": frac_coords},
              "sites": sites, "stationary_points": list(stationary), "files": []}
    path.write_text(json.dumps(record))
    return path


@pytest.fixture
def iron_primitive_record(tmp_path):
    """bcc Fe in its primitive cell; one tetrahedral site with its six copies."""
    h = FE_A / 2
    lattice = [[-h, h, h], [h, -h, h], [h, h, -h]]
    cart = [[h, h / 2, 0], [h, -h / 2, 0], [0, h, h / 2], [0, h, -h / 2], [h / 2, 0, h], [-h / 2, 0, h]]
    equivalents = (np.array(cart) @ np.linalg.inv(lattice) % 1.0).tolist()
    return write_record(tmp_path / "Fe_run.json", lattice, ["Fe"], [[0, 0, 0]], [site("Mu1", equivalents[0], equivalents)])


@pytest.fixture
def copper_record(tmp_path):
    lattice = (np.eye(3) * 3.615).tolist()
    atoms = [[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]]
    octahedral = [[0.5, 0.5, 0.5], [0.5, 0, 0], [0, 0.5, 0], [0, 0, 0.5]]
    tetrahedral = [[x, y, z] for x in (0.25, 0.75) for y in (0.25, 0.75) for z in (0.25, 0.75)]
    return write_record(tmp_path / "Cu_run.json", lattice, ["Cu"] * 4, atoms,
                        [site("Mu1", octahedral[0], octahedral)], [site("S1", tetrahedral[0], tetrahedral, "maximum")])


@pytest.mark.parametrize(
    "magnet",
    [["--moment", "Fe", "0", "0", "2.22"], ["--mcif", "{tmp}/fe.mcif"]],
    ids=["moments", "mcif"],
)
def test_iron_record_gets_the_two_field_kinds(iron_primitive_record, magnet, tmp_path):
    (tmp_path / "fe.mcif").write_text(IRON_MCIF)
    magnet = [m.format(tmp=tmp_path) for m in magnet]
    assert main(["fields", str(iron_primitive_record), *magnet, "--contact", "0.0644", "--lorentz-radius", "60",
                 "--no-simulate"]) == 0
    record = json.loads(iron_primitive_record.read_text())
    fields = record["sites"][0]["fields"]
    assert fields["b_local_T"] == pytest.approx([0.2654 + 0.7323 + 1.1108, -0.5307 + 0.7323 + 1.1108], abs=2e-3)
    assert fields["b_fraction"] == pytest.approx([2 / 3, 1 / 3])
    assert fields["b_lorentz_T"][0] == pytest.approx([0, 0, 0.7323], abs=1e-4)
    assert fields["delta_zf_powder_per_us"] < 0.01  # only 2 % of Fe nuclei (⁵⁷Fe) carry a spin
    assert record["sites"][0]["extra_key"] == "kept"
    assert record["fields_settings"]["contact_coupling"] == {"value": 0.0644, "unit": "Å⁻³"}
    assert (tmp_path / "Fe_fields_B.png").stat().st_size > 0


def test_copper_record_table_and_spin_inputs(copper_record, tmp_path):
    assert main(["fields", str(copper_record), "--quadrupolar-radius", "2.0", "--no-simulate"]) == 0
    record = json.loads(copper_record.read_text())
    octahedral = record["sites"][0]["fields"]
    tetrahedral = record["stationary_points"][0]["fields"]
    assert 0.35 <= octahedral["delta_zf_powder_per_us"] <= 0.41 < tetrahedral["delta_zf_powder_per_us"]
    assert "b_local_T" not in octahedral
    with open(tmp_path / "Cu_fields.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert [r["site"] for r in rows] == ["Mu1", "S1"]
    assert float(rows[0]["delta_zf_powder_per_us"]) == pytest.approx(octahedral["delta_zf_powder_per_us"])
    text = (tmp_path / "Cu_Mu1_muspinsim.in").read_text()
    # The six Cu at a/2 do not fit in 256 states: three 63Cu (2 × 4³ = 128) do.
    assert "    mu 63Cu 63Cu 63Cu\n" in text and text.count("dipolar 1") == 3
    assert {f["path"].rsplit("/", 1)[-1] for f in record["files"]} >= {"Cu_fields.csv", "Cu_Mu1_muspinsim.in"}


def test_sites_by_hand_on_a_structure_file(tmp_path):
    poscar = tmp_path / "POSCAR"
    poscar.write_text("Cu\n1.0\n3.615 0 0\n0 3.615 0\n0 0 3.615\nCu\n4\nDirect\n0 0 0\n0.5 0.5 0\n0.5 0 0.5\n0 0.5 0.5\n")
    assert main(["fields", str(poscar), "--site", "0.5", "0.5", "0.5", "--site", "0.25", "0.25", "0.25",
                 "--efg-enhancement", "5", "--no-simulate", "--out", str(tmp_path / "out")]) == 0
    record = json.loads((tmp_path / "out" / "POSCAR_run.json").read_text())
    assert [(s["label"], s["multiplicity"]) for s in record["hand_sites"]] == [("H1", 4), ("H2", 8)]
    assert "quadrupolar 2" in (tmp_path / "out" / "POSCAR_H1_muspinsim.in").read_text()


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["{cu}", "--moment", "Fe", "0", "0", "1"], "--moment names 'Fe', which is not in the structure"),
        (["{cu}", "--mcif", "{tmp}/none.mcif", "--moment", "Cu", "0", "0", "1"], "give the magnetic structure once"),
        (["{tmp}/POSCAR"], "structure file not found"),
        (["{tmp}/missing_run.json"], "run record not found"),
        (["{cu}", "--direction", "0", "0", "0"], "direction must be a non-zero 3-vector"),
    ],
)
def test_bad_requests_are_named(copper_record, tmp_path, capsys, arguments, message):
    arguments = [a.format(cu=copper_record, tmp=tmp_path) for a in arguments]
    assert main(["fields", *arguments, "--no-simulate"]) == 1
    assert message in capsys.readouterr().err


def test_polarisation_plot_beside_kubo_toyabe(tmp_path):
    pytest.importorskip("muspinsim")
    # A sparse fluorine lattice: the muon between two F at 1.17 Å, the rest 3.5 Å and more away.
    poscar = tmp_path / "POSCAR"
    poscar.write_text("F2\n1.0\n7 0 0\n0 7 0\n0 0 4.68\nF\n2\nDirect\n0 0 0\n0 0 0.5\n")
    assert main(["fields", str(poscar), "--site", "0", "0", "0.25", "--max-dimension", "8",
                 "--out", str(tmp_path)]) == 0
    fields = json.loads((tmp_path / "POSCAR_run.json").read_text())["hand_sites"][0]["fields"]
    assert fields["muspinsim_nuclei"] == 2
    assert (tmp_path / "POSCAR_H1_zf.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert fields["zf_polarisation_png"].endswith("POSCAR_H1_zf.png")
