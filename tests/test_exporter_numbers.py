"""Numbers in the exported text agree with the Python and numpy expressions they stand for."""

import json
from types import SimpleNamespace

import numpy as np
import pytest
from pymatgen.core import Lattice

from tarvik.exporter import CIFExporter, CSVExporter, JSONExporter, VestaExporter, XYZExporter

RNG_SEED = 20240611

EDGE_VALUES = [
    0.0, -0.0, 0.5, 1.5, 2.5, -0.5, 0.125, 0.375, 87.25, 87.35, 0.05, 0.15, 0.25, 0.35,
    4.9999995e-7, 5e-7, 1.5e-6, 2.5e-6, -4e-7, 9.9999995, 999999.9999995, 1e16, 1e16 + 2,
    2.0**52 + 0.5, 2.0**53, 2.0**53 + 2, 1e300, -1e300, 1.7976931348623157e308, 5e-324, -5e-324,
    2.2250738585072014e-308, 0.1, 1 / 3, 1e-5, 1e-4, 1234567890123456.0, 12345678901234567.0,
    float("nan"), float("inf"), float("-inf"),
]


def _random_doubles(rng, n):
    bits = rng.integers(0, 2**64 - 1, size=n, dtype=np.uint64, endpoint=True).view(np.float64)
    scaled = rng.normal(size=n) * 10.0 ** rng.integers(-9, 18, size=n)
    halves = rng.integers(-10**7, 10**7, size=n) / 2.0 ** rng.integers(1, 24, size=n)
    return [float(x) for x in np.concatenate([bits, scaled, halves])]


def _site(values):
    v = values + [0.0] * (9 - len(values))
    return SimpleNamespace(probability=v[0], frac_coords=np.array(v[1:4]),
                           cart_coords=np.array(v[4:7]), energy=v[7], zpe=v[8], distances={},
                           count=1)


def test_fixed_point_fields_match_format():
    values = EDGE_VALUES + _random_doubles(np.random.default_rng(RNG_SEED), 3000)
    sites = [_site(values[i:i + 9]) for i in range(0, len(values), 9)]
    crystal = SimpleNamespace(n_atoms_unit=0, symbols=[])
    rows = CSVExporter().generate_csv_content(crystal, sites).split("\n")[1:]
    for row, site in zip(rows, sites, strict=True):
        expected = [format(site.probability, ".1f")]
        expected += [format(x, ".6f") for x in (*site.frac_coords, *site.cart_coords)]
        expected += [format(site.energy, ".4f"), format(site.zpe, ".4f")]
        assert row.split(",")[1:] == expected


def test_json_floats_and_strings_match_json_dumps():
    rng = np.random.default_rng(RNG_SEED + 1)
    floats = EDGE_VALUES + _random_doubles(rng, 5000)
    code_points = rng.choice(
        np.concatenate([rng.integers(0, 0x80, 40), rng.integers(0x80, 0x800, 20),
                        rng.integers(0xD800, 0xE000, 5), rng.integers(0xE000, 0x110000, 30)]),
        size=(300, 6))
    strings = ["".join(map(chr, row)) for row in code_points]
    crystal = SimpleNamespace(formula=strings[0], space_group=strings[1], volume=floats[0],
                              n_atoms_unit=0, lattice_matrix=np.eye(3), positions=np.zeros((0, 3)),
                              symbols=[])
    site = _site([1.0])
    site.distances = {s: f for s, f in zip(strings, floats)}
    site.distances["all"] = floats
    expected = {
        "metadata": {"supercell_dims": [1, 1, 1]},
        "structure": {"formula": strings[0], "space_group": strings[1], "volume_ang3": floats[0],
                      "n_atoms": 0, "lattice": np.eye(3).tolist(), "atoms": []},
        "muon_sites": [{
            "site_id": 1, "confidence_percent": 1.0, "frac_coords": [0.0] * 3,
            "cart_coords": [0.0] * 3, "energy": 0.0, "zpe_ev": 0.0,
            "distances_ang": site.distances, "symmetry_multiplicity": 1,
            "supercell_index": [0, 0, 0]}],
    }
    text = JSONExporter().generate_json_content(crystal, [site])
    assert text == json.dumps(expected, indent=2)


def _random_crystal(rng, n_atoms, dtype=np.float64, fortran=False):
    lattice = np.array([[5.3, 0.0, 0.0], [1.1, 6.2, 0.0], [-0.7, 0.9, 7.1]])
    lattice = lattice + rng.normal(scale=0.3, size=(3, 3))
    positions = (rng.random((n_atoms, 3)) * 1.4 - 0.2) @ lattice
    positions = np.asfortranarray(positions.astype(dtype)) if fortran else positions.astype(dtype)
    return SimpleNamespace(formula="Ab Cd", lattice_matrix=lattice, positions=positions,
                           n_atoms_unit=n_atoms - 1, symbols=rng.choice(["Ab", "Cd"], size=n_atoms))


def _cell_range(d):
    return range(-(d // 2), d - d // 2)


@pytest.mark.parametrize("dtype, fortran", [(np.float64, False), (np.float32, True)])
@pytest.mark.parametrize("dims", [(1, 1, 1), (2, 3, 1), (3, 1, 4)])
def test_supercell_fractions_match_numpy(dims, dtype, fortran):
    rng = np.random.default_rng(RNG_SEED + sum(dims))
    crystal = _random_crystal(rng, 7, dtype, fortran)
    sites = [SimpleNamespace(frac_coords=rng.random(3) - 0.1) for _ in range(4)]
    n = crystal.n_atoms_unit
    inverse = np.linalg.inv(crystal.lattice_matrix)
    offsets = np.array([d // 2 for d in dims])
    scale = np.array(dims)
    expected = []
    for nx in _cell_range(dims[0]):
        for ny in _cell_range(dims[1]):
            for nz in _cell_range(dims[2]):
                for i in range(n):
                    f = (crystal.positions[i] @ inverse + (np.array([nx, ny, nz]) + offsets)) / scale
                    expected.append([format(x, ".6f") for x in f])
    expected += [[format(x, ".6f") for x in (s.frac_coords + offsets) / scale] for s in sites]

    vesta = VestaExporter().generate_vesta_content(crystal, sites, dims).split("\n")
    assert [line.split()[3:6] for line in vesta[10:-4]] == expected
    cif = CIFExporter().generate_cif_content(crystal, sites, dims).split("\n")
    assert [line.split()[2:] for line in cif[18:]] == expected


@pytest.mark.parametrize("dims", [(1, 1, 1), (2, 2, 3), (5, 1, 2)])
def test_supercell_cartesian_positions_match_numpy(dims):
    rng = np.random.default_rng(RNG_SEED + 7 * sum(dims))
    crystal = _random_crystal(rng, 6)
    sites = [SimpleNamespace(cart_coords=rng.normal(size=3) * 3) for _ in range(3)]
    expected = []
    for nx in _cell_range(dims[0]):
        for ny in _cell_range(dims[1]):
            for nz in _cell_range(dims[2]):
                shift = np.array([nx, ny, nz]) @ crystal.lattice_matrix
                for i in range(crystal.n_atoms_unit):
                    p = crystal.positions[i] + shift
                    expected.append(f"{crystal.symbols[i]} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
    expected += [f"Mu {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}" for p in (s.cart_coords for s in sites)]
    lines = XYZExporter().generate_xyz_content(crystal, sites, dims).split("\n")
    assert lines[2:] == expected
    assert lines[0] == str(len(expected))


@pytest.mark.parametrize("dims", [(1, 1, 1), (2, 1, 1), (3, 4, 2)])
def test_cell_parameters_from_pymatgen_lattice(dims):
    crystal = _random_crystal(np.random.default_rng(RNG_SEED + 3), 2)
    lattice = Lattice(crystal.lattice_matrix * np.array(dims)[:, np.newaxis])
    a, b, c = (format(x, ".6f") for x in lattice.abc)
    alpha, beta, gamma = (format(x, ".4f") for x in lattice.angles)
    vesta = VestaExporter().generate_vesta_content(crystal, [], dims).split("\n")
    assert vesta[8] == f"  {a} {b} {c} {alpha} {beta} {gamma}"
    cif = CIFExporter().generate_cif_content(crystal, [], dims).split("\n")
    assert cif[2:8] == [f"_cell_length_a {a}", f"_cell_length_b {b}", f"_cell_length_c {c}",
                        f"_cell_angle_alpha {alpha}", f"_cell_angle_beta {beta}",
                        f"_cell_angle_gamma {gamma}"]
