"""The run's sites mean what they say: stationary, classified, in standard form, independent of units and cell."""

import json
from pathlib import Path

import numpy as np
import pytest
import spglib
from pymatgen.core import Lattice, Structure

from tarvik.cli import main

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
CU = [str(EXAMPLES / "cu" / "POSCAR"), "--grid", str(EXAMPLES / "cu" / "cu_potential.cube")]
SI = [str(EXAMPLES / "si" / "POSCAR"), "--grid", str(EXAMPLES / "si" / "si_potential.cube")]
# A reported site lies within 0.005 Å of a stationary point; with curvatures of
# at most a few hundred eV/Å² that bounds its gradient well below this.
GRADIENT_BOUND = 0.5


def _run(tmp_path, name, args):
    out = tmp_path / name
    assert main(["predict", *args, "--out", str(out)]) == 0
    return json.loads(next(out.glob("*_run.json")).read_text())


def _listing(record):
    return [(s["kind"], s["multiplicity_per_formula_unit"], s["saddle_index"])
            for s in record["sites"] + record["stationary_points"]]


@pytest.fixture(scope="module")
def cu_record(tmp_path_factory):
    return _run(tmp_path_factory.mktemp("cu"), "out", CU)


def test_copper_minima_are_stationary_ranked_and_apart_from_saddles(cu_record):
    sites, others = cu_record["sites"], cu_record["stationary_points"]
    assert cu_record["structure"]["formula"] == "Cu"
    assert [s["kind"] for s in sites] == ["minimum"] * len(sites)
    assert {s["kind"] for s in others} <= {"saddle", "maximum"} and others
    assert all(s["confidence_percent"] is None and s["zpe_eV"] is None for s in others)
    assert sum(s["confidence_percent"] for s in sites) == pytest.approx(100.0)
    energies = [s["energy_eV"] for s in sites]
    assert energies == sorted(energies) and sites[0]["relative_energy_eV"] == 0.0
    assert all(s["gradient_eV_per_angstrom"] < GRADIENT_BOUND for s in sites + others)
    best = sites[0]
    assert (best["wyckoff"], best["site_symmetry"], best["multiplicity"], best["multiplicity_conventional"],
            best["multiplicity_per_formula_unit"]) == ("4b", "m-3m", 1, 4, 1.0)
    # The second minimum of this potential: not (0.0855, 0.3048, 0.3048), where a snap used to leave
    # it with a gradient of 0.37 eV/Å, but the stationary point 0.28 Å from there, 1.47 eV up.
    second = sites[1]
    assert second["relative_energy_eV"] == pytest.approx(1.473, abs=0.01)
    assert second["multiplicity"] == 24
    equivalent = np.array(second["equivalent_frac"])
    assert len(equivalent) == 24 and np.allclose(np.mod(second["frac"], 1), equivalent[np.argmin(
        np.linalg.norm(equivalent - np.mod(second["frac"], 1), axis=1))])


def test_energy_unit_rescales_energies_but_not_sites(tmp_path, cu_record):
    factors = {"Ry": 1.0, "Ha": 27.211386245988 / 13.605693122994, "eV": 1 / 13.605693122994}
    for unit, factor in factors.items():
        record = cu_record if unit == "Ry" else _run(tmp_path, unit, CU + ["--units", unit])
        assert _listing(record) == _listing(cu_record), unit
        for site, reference in zip(record["sites"] + record["stationary_points"],
                                   cu_record["sites"] + cu_record["stationary_points"]):
            np.testing.assert_allclose(site["frac"], reference["frac"], atol=1e-3)
            assert site["relative_energy_eV"] == pytest.approx(reference["relative_energy_eV"] * factor, abs=1e-3)


def test_the_same_crystal_in_a_supercell_gives_the_same_sites(tmp_path):
    from tarvik.potgrid import load_potgrid_grid

    primitive = _run(tmp_path, "primitive", SI)
    structure = Structure.from_file(SI[0])
    structure.make_supercell([2, 2, 2])
    structure.to(filename=str(tmp_path / "POSCAR"), fmt="poscar")
    values = load_potgrid_grid(SI[2], units="Ry")[0][0, 0].numpy()
    np.save(tmp_path / "grid.npy", np.tile(values, (2, 2, 2)))
    supercell = _run(tmp_path, "supercell", [str(tmp_path / "POSCAR"), "--grid", str(tmp_path / "grid.npy"),
                                             "--units", "eV"])
    assert _listing(supercell) == _listing(primitive)
    assert [s["kind"] for s in primitive["sites"]] == ["minimum", "minimum"]
    for site, reference in zip(supercell["sites"], primitive["sites"]):
        assert site["relative_energy_eV"] == pytest.approx(reference["relative_energy_eV"], abs=1e-3)
        assert site["nearest_distances_angstrom"]["Si"] == pytest.approx(
            reference["nearest_distances_angstrom"]["Si"], abs=1e-3)


def test_unconverged_relaxations_are_dropped_and_counted(tmp_path, capsys):
    record = _run(tmp_path, "out", CU + ["--max-iter", "2"])
    counts = record["counts"]
    assert counts["unconverged"] > 0
    assert f"{counts['unconverged']} did not converge in 2 iterations" in capsys.readouterr().out
    assert sum(s["starts"] for s in record["sites"] + record["stationary_points"]) == \
        counts["starts"] - counts["unconverged"] - counts["near_atom"]
    assert all(s["gradient_eV_per_angstrom"] < GRADIENT_BOUND for s in record["sites"])


RUTILE = Structure.from_spacegroup("P4_2/mnm", Lattice.tetragonal(4.594, 2.959), ["Ti", "O"],
                                   [[0, 0, 0], [0.3053, 0.3053, 0]])
WELL = np.array([0.0, 0.5, 0.2137])


def _symmetric_wells(structure, well, shape, stiffness=(4.0, 4.0, 40.0)):
    """Muon energy (eV) on a grid: a narrow well at every image of ``well``, averaged over the space group."""
    dataset = spglib.get_symmetry_dataset((structure.lattice.matrix, structure.frac_coords,
                                           structure.atomic_numbers))
    frac = np.stack(np.meshgrid(*[np.arange(n) / n for n in shape], indexing="ij"), axis=-1)
    energy = np.zeros(shape)
    for rotation, translation in zip(dataset.rotations, dataset.translations):
        image = frac @ rotation.T + translation
        exponent = sum(k * (np.cos(2 * np.pi * (image[..., i] - well[i])) - 1) for i, k in enumerate(stiffness))
        energy -= np.exp(exponent)
    return energy / len(dataset.rotations)


def test_a_minimum_next_to_a_symmetry_element_is_not_moved_onto_it(tmp_path):
    # Rutile's (0, ½, z) pairs z with ½ - z: two minima 0.21 Å apart around a maximum at z = ¼,
    # where snapping every relaxed point onto its nearby symmetry element used to put the "site".
    RUTILE.to(filename=str(tmp_path / "POSCAR"), fmt="poscar")
    np.save(tmp_path / "grid.npy", _symmetric_wells(RUTILE, WELL, (24, 24, 128)))
    record = _run(tmp_path, "out", [str(tmp_path / "POSCAR"), "--grid", str(tmp_path / "grid.npy"),
                                    "--units", "eV", "--grid-holds", "muon"])
    best = record["sites"][0]
    assert best["multiplicity"] == 8
    z = [f[2] for f in best["equivalent_frac"] if np.allclose(f[:2], [0, 0.5], atol=1e-3)]
    assert min(abs(np.array(z) - 0.2137)) < 0.003
    assert all(abs(s["frac"][2] % 0.5 - 0.25) > 0.01 for s in record["sites"]
               if np.allclose(np.mod(s["frac"][:2], 1), [0, 0.5], atol=1e-3))


MNSI = Structure.from_spacegroup("P2_13", Lattice.cubic(4.558), ["Mn", "Si"], [[0.137] * 3, [0.845] * 3])


def _orbit(structure, frac):
    from tarvik.symmetry import SymmetryEngine

    return np.array(SymmetryEngine(structure).get_all_equivalents(np.array(frac)))


@pytest.mark.parametrize("structure, position, standard, wyckoff", [
    (MNSI, [0.0271, 0.9729, 0.4729], [0.5271] * 3, "4a"),
    (Structure.from_file(CU[0]), [0.75, 0.75, 0.75], [0.25] * 3, "8c"),
    (Structure.from_file(CU[0]), [0.5, 0.5, 0.5], [0.5] * 3, "4b"),
    (RUTILE, [0.5, 0.0, 0.7863], [0.0, 0.5, 0.2137], "8h"),
])
def test_sites_are_written_as_a_crystallographer_would(structure, position, standard, wyckoff, capsys):
    from tarvik.predict.wyckoff import standard_representative, wyckoff_of

    orbit = _orbit(structure, position)
    np.testing.assert_allclose(standard_representative(orbit), standard, atol=1e-4)
    assert wyckoff_of(structure, orbit, 0.01)["wyckoff"] == wyckoff


@pytest.mark.parametrize("symprec, spacegroup", [(0.01, "P6_3/mmc"), (1e-6, "Cmcm")])
def test_imprecise_coordinates_are_symmetrised_at_the_stated_tolerance(symprec, spacegroup, capsys):
    from tarvik.predict.symmetrise import symmetrise
    from tarvik.symmetry import SymmetryEngine

    # hcp Mg as a CIF with four decimals gives it: ⅓ and ⅔ written 0.3333 and 0.6667.
    magnesium = Structure(Lattice.hexagonal(3.209, 5.211), ["Mg", "Mg"],
                          [[0.3333, 0.6667, 0.25], [0.6667, 0.3333, 0.75]])
    symmetrised, dataset = symmetrise(magnesium, symprec)
    assert dataset.international == spacegroup
    assert SymmetryEngine(symmetrised).spacegroup == spacegroup
    np.testing.assert_allclose(symmetrised.lattice.abc, magnesium.lattice.abc, atol=1e-6)


@pytest.mark.parametrize("offset", [0.0, 3e-6])
def test_start_points_are_one_per_orbit_also_a_hair_off_the_origin(offset):
    from tarvik.predict.starts import scan_counts, symmetry_distinct_points

    copper = Structure.from_file(CU[0])
    dataset = spglib.get_symmetry_dataset((copper.lattice.matrix, copper.frac_coords + offset,
                                           copper.atomic_numbers))
    counts = scan_counts(copper.lattice.matrix, 0.32, None)
    assert counts == (8, 8, 8)
    points = symmetry_distinct_points(counts, dataset.rotations, dataset.translations)
    # The 8×8×8 scan of the fcc primitive cell falls into 29 orbits of Fm-3m.
    assert len(points) == 29


def test_ranking_by_energy_plus_zero_point_energy_says_so(tmp_path, capsys):
    from tarvik.predict.sites import boltzmann_percent

    record = _run(tmp_path, "out", SI + ["--rank-by", "energy+zpe"])
    assert "lowest E + ZPE first" in capsys.readouterr().out
    sites = record["sites"]
    totals = [s["energy_eV"] + s["zpe_eV"] for s in sites]
    assert totals == sorted(totals) and len(sites) == 2
    expected = boltzmann_percent(np.array(totals), np.array([s["multiplicity"] for s in sites]), 300.0)
    np.testing.assert_allclose([s["confidence_percent"] for s in sites], expected)


def test_a_lowest_site_held_only_by_the_distance_limit_is_pointed_out(tmp_path, capsys):
    # The electron's potential read as the muon's: the energy falls towards every nucleus.
    record = _run(tmp_path, "out", CU + ["--grid-holds", "muon"])
    assert min(record["sites"][0]["nearest_distances_angstrom"].values()) < 1.05
    assert "lies at the --min-distance limit (1 Å)" in capsys.readouterr().out


SILICON = Structure(Lattice([[0, 2.715, 2.715], [2.715, 0, 2.715], [2.715, 2.715, 0]]), ["Si", "Si"],
                    [[0, 0, 0], [0.25, 0.25, 0.25]])


def _silicon_cell(name):
    cell = SILICON.copy()
    if name == "2x2x2 supercell":
        cell.make_supercell(2)
    elif name == "conventional":
        cell = Structure.from_spacegroup("Fd-3m", Lattice.cubic(5.43), ["Si"], [[0, 0, 0]])
    elif name == "shifted origin":
        cell.translate_sites(range(len(cell)), [0.1, 0.2, 0.3])
    elif name == "swapped axes":
        cell = Structure(Lattice(cell.lattice.matrix[[1, 0, 2]]), cell.species, cell.frac_coords[:, [1, 0, 2]])
    return cell


@pytest.mark.parametrize("cell", ["primitive", "2x2x2 supercell", "conventional", "shifted origin", "swapped axes"])
@pytest.mark.parametrize("offset_in_a, wyckoff, standard", [
    ([0, 0, 0], "8a", [0, 0, 0]),
    ([0.5, 0.5, 0.5], "8b", [0, 0, 0.5]),
    ([0.125, 0.125, 0.125], "16c", [0.125] * 3),
    ([0.625, 0.625, 0.625], "16d", [0.375, 0.375, 0.625]),
])
def test_site_names_follow_the_hosts_standard_setting_whatever_the_cell(cell, offset_in_a, wyckoff, standard):
    from tarvik.predict.wyckoff import wyckoff_of

    # Si sits on 8a, so the T site is 8b, the bond centre 16c and the hexagonal site 16d.
    structure = _silicon_cell(cell)
    cart = structure.cart_coords[0] + 5.43 * np.array(offset_in_a)
    orbit = _orbit(structure, structure.lattice.get_fractional_coords(cart))
    named = wyckoff_of(structure, orbit, 0.01)
    assert named["wyckoff"] == wyckoff
    np.testing.assert_allclose(named["frac_standard"], standard, atol=1e-4)


MAGNESIUM = Structure(Lattice.hexagonal(3.21, 5.21), ["Mg", "Mg"], [[1 / 3, 2 / 3, 0.25], [2 / 3, 1 / 3, 0.75]])


@pytest.mark.parametrize("shift, supercell", [
    ([0, 0, 0], [1, 1, 1]), ([0.1, 0.2, 0.3], [1, 1, 1]), ([-1 / 3, -2 / 3, -0.25], [1, 1, 1]),
    ([-1 / 3, -2 / 3, -0.25], [1, 1, 2]),
])
@pytest.mark.parametrize("offset, wyckoff", [
    ([0, 0, 0], "2c"), ([-1 / 3, -2 / 3, -0.25], "2a"), ([0, 0, 0.375], "4f"), ([0, 0, 0.5], "2d"),
])
def test_hcp_sites_keep_their_letters_with_the_origin_on_an_atom(shift, supercell, offset, wyckoff):
    from tarvik.predict.wyckoff import wyckoff_of

    # Mg on 2c: octahedral 2a, tetrahedral 4f, the trigonal site in the Mg layer 2d.
    structure = MAGNESIUM.copy()
    structure.translate_sites(range(len(structure)), shift)
    structure.make_supercell(supercell)
    cart = structure.cart_coords[0] + np.array(offset) @ MAGNESIUM.lattice.matrix
    orbit = _orbit(structure, structure.lattice.get_fractional_coords(cart))
    assert wyckoff_of(structure, orbit, 0.01)["wyckoff"] == wyckoff


@pytest.mark.parametrize("position, wyckoff", [([0.0, 0.2505, 0.25], "24d"), ([0.2502, 0.25, 0.2498], "8c")])
def test_a_site_a_hair_off_its_special_position_is_named_by_it(position, wyckoff):
    from tarvik.predict.wyckoff import wyckoff_of

    # Images 0.002 Å apart are one atom for spglib at 0.01 Å, which refuses them as two.
    copper = Structure.from_spacegroup("Fm-3m", Lattice.cubic(3.614), ["Cu"], [[0, 0, 0]])
    orbit = _orbit(copper, position)
    named = wyckoff_of(copper, orbit, 0.01)
    assert (named["wyckoff"], named["multiplicity_conventional"]) == (wyckoff, int(wyckoff[:-1]))
