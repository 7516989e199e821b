"""The files a run writes, read back with the tools they are meant for."""

import csv
import json
import warnings
from pathlib import Path

import ase.io
import numpy as np
import pytest
from pymatgen.core import Lattice, Structure
from vestacrystparser import VestaFile

from tarvik.outputs import write_all
from tarvik.outputs.columns import SITE_KEYS
from tarvik.outputs.path_points import hop_path
from tarvik.outputs.supercell import image_distance, supercell_size

A = 4.1


def _site(rank, equivalents, energy, **extra):
    return {"rank": rank, "label": f"Mu{rank}", "kind": "minimum", "frac": equivalents[0],
            "equivalent_frac": equivalents, "multiplicity": len(equivalents), "energy_eV": energy,
            "relative_energy_eV": energy + 3.0, "zpe_eV": None, **extra}


@pytest.fixture
def crystal():
    # CsCl: muons on the face centres (3 per cell) and the edge centres (3 per cell).
    structure = Structure(Lattice.cubic(A), ["Cs", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]])
    sites = [
        _site(1, [[0.5, 0.5, 0.0], [0.5, 0.0, 0.5], [0.0, 0.5, 0.5]], np.float64(-3.0),
              nearest_distances_angstrom={"Cs": 2.9, "Cl": 2.05}),
        _site(2, [[0.5, 0.0, 0.0], [0.0, 0.5, 0.0], [0.0, 0.0, 0.5]], -2.5,
              nearest_distances_angstrom={"Cs": 2.05, "Cl": 2.9}, fields={"b_local_T": np.array([0.1, 0.2])}),
    ]
    return structure, sites


def energy_model(frac):
    """A smooth periodic energy, lowest at the face centres."""
    f = 2 * np.pi * np.asarray(frac)
    return float(np.sum(np.cos(f)) + np.prod(np.cos(f))), np.zeros(3), np.eye(3)


def _by_format(files):
    return {Path(f["path"]).name: f for f in files}


def _pymatgen_cif(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        structure = Structure.from_file(path)
    return [s.specie.symbol for s in structure], structure.labels, structure.frac_coords


def _ase(fmt):
    def read(path):
        atoms = ase.io.read(path, format=fmt)
        labels = atoms.arrays["label"].tolist() if "label" in atoms.arrays else None
        return atoms.get_chemical_symbols(), labels, atoms.get_scaled_positions()
    return read


def _vesta(path):
    rows = VestaFile(str(path)).get_structure()
    return [r[1] for r in rows], [r[2] for r in rows], np.array([r[3:6] for r in rows])


@pytest.mark.parametrize(
    "suffix, read",
    [("cif", _pymatgen_cif), ("cif", _ase("cif")), ("xyz", _ase("extxyz")), ("vesta", _vesta)],
    ids=["cif-pymatgen", "cif-ase", "extxyz-ase", "vesta-vestacrystparser"],
)
def test_every_equivalent_position_is_read_back_labelled(tmp_path, crystal, suffix, read):
    structure, sites = crystal
    write_all(tmp_path, structure, sites)
    species, labels, frac = read(tmp_path / f"CsCl_muon_sites.{suffix}")
    assert sorted(s for s in species if s != "H") == ["Cl", "Cs"]
    muons = [i for i, s in enumerate(species) if s == "H"]
    assert len(muons) == sum(len(site["equivalent_frac"]) for site in sites)
    for site in sites:
        for position in site["equivalent_frac"]:
            gap = np.abs((frac[muons] - position + 0.5) % 1.0 - 0.5).max(axis=1)
            match = muons[int(np.argmin(gap))]
            assert gap.min() < 1e-6, f"{site['label']} at {position} missing"
            if labels is not None:
                assert labels[match].split("_")[0] == site["label"]
    if labels is not None:
        assert len(set(labels)) == len(labels), "labels must be unique"


def test_extxyz_keeps_site_rank_and_energy_per_atom(tmp_path, crystal):
    structure, sites = crystal
    write_all(tmp_path, structure, sites)
    atoms = ase.io.read(tmp_path / "CsCl_muon_sites.xyz", format="extxyz")
    np.testing.assert_allclose(atoms.cell.array, structure.lattice.matrix)
    assert atoms.arrays["muon_site"].tolist() == [0, 0, 1, 1, 1, 2, 2, 2]
    np.testing.assert_array_equal(atoms.arrays["muon_energy_eV"][2:], [-3.0] * 3 + [-2.5] * 3)
    assert np.isnan(atoms.arrays["muon_energy_eV"][:2]).all()


def test_site_tables_follow_the_site_order_and_leave_meaningless_values_blank(tmp_path, crystal):
    structure, sites = crystal
    sites[0]["extra_from_a_later_step"] = 7
    sites[0]["frac_standard"], sites[1]["frac_standard"] = [0.5, 0.5, 0.5], None
    write_all(tmp_path, structure, sites)
    with open(tmp_path / "CsCl_muon_sites.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    document = json.loads((tmp_path / "CsCl_muon_sites.json").read_text())

    keys = list(document["sites"][0])
    assert keys == [k for k in SITE_KEYS if k in sites[0]] + ["extra_from_a_later_step"]
    assert list(rows[0])[:6] == ["rank", "label", "kind", "frac.x", "frac.y", "frac.z"]
    assert rows[0]["zpe_eV"] == "" and document["sites"][0]["zpe_eV"] is None
    assert [rows[0]["frac_standard.z"], rows[1]["frac_standard.z"]] == ["0.5", ""]
    assert float(rows[0]["nearest_distances_angstrom.Cl"]) == 2.05
    assert json.loads(rows[1]["fields.b_local_T"]) == [0.1, 0.2]
    assert json.loads(rows[1]["equivalent_frac"]) == sites[1]["equivalent_frac"]
    assert document["sites"][1]["fields"] == {"b_local_T": [0.1, 0.2]}
    assert document["formula"] == "CsCl" and document["species"] == ["Cs", "Cl"]


def test_files_are_listed_with_their_reader_and_a_failure_leaves_nothing(tmp_path, crystal):
    structure, sites = crystal
    files = write_all(tmp_path / "run", structure, sites, energy_model)
    assert sorted(p.name for p in (tmp_path / "run").iterdir()) == sorted(_by_format(files))
    assert {f["format"] for f in files} == {"cif", "extxyz", "vesta", "csv", "json", "png"}
    assert all(f["opens_in"] for f in files)

    def broken(frac):
        raise RuntimeError("model failed")

    with pytest.raises(RuntimeError, match="model failed"):
        write_all(tmp_path / "failed", structure, sites, broken)
    assert list((tmp_path / "failed").iterdir()) == []


def test_pictures_are_pngs_and_the_path_returns_to_another_copy_of_the_lowest_site(tmp_path, crystal):
    from matplotlib.image import imread

    structure, sites = crystal
    files = write_all(tmp_path, structure, sites, energy_model)
    pictures = [f["path"] for f in files if f["format"] == "png"]
    assert [Path(p).name for p in pictures] == ["CsCl_energy_path.png", "CsCl_energy_map.png"]
    for picture in pictures:
        image = imread(picture)
        assert image.shape[0] > 200 and image.shape[1] > 200 and image.std() > 0.05

    stops, labels = hop_path(sites, structure.lattice.matrix)
    assert labels == ["Mu1", "Mu2", "Mu1"]
    assert np.linalg.norm((stops[0] - stops[1]) @ structure.lattice.matrix) == pytest.approx(A / 2)
    assert not np.allclose(stops[0], stops[-1])


# pymatgen rounds every coordinate near a third (those of a 3-fold supercell) and says so.
@pytest.mark.filterwarnings("ignore:Issues encountered while parsing CIF:UserWarning")
@pytest.mark.parametrize(
    "options, size",
    [({"supercell": (2, 1, 3)}, (2, 1, 3)),
     ({"min_image_distance": 8.0}, (2, 2, 2)),
     ({"min_image_distance": 8.3}, (3, 3, 3))],
)
def test_one_muon_per_supercell_ready_for_a_relaxation(tmp_path, crystal, options, size):
    structure, sites = crystal
    files = _by_format(write_all(tmp_path, structure, sites, **options))
    name = "x".join(map(str, size))
    for site in sites:
        base = f"CsCl_{site['label']}_supercell_{name}"
        assert files[f"{base}.vasp"]["format"] == "poscar"
        for cell in (Structure.from_file(tmp_path / f"{base}.cif"),
                     Structure.from_file(tmp_path / f"{base}.vasp")):
            assert cell.composition.as_dict() == {"Cs": np.prod(size), "Cl": np.prod(size), "H": 1}
            np.testing.assert_allclose(cell.lattice.abc, A * np.array(size))
            (muon,) = [s for s in cell if s.specie.symbol == "H"]
            np.testing.assert_allclose(muon.frac_coords, np.array(site["frac"]) / size, atol=1e-9)
        atoms = ase.io.read(tmp_path / f"{base}.vasp")
        assert atoms.get_chemical_symbols()[-1] == "H"
    if "min_image_distance" in options:
        assert image_distance(Lattice(structure.lattice.matrix * np.array(size)[:, None])) >= options["min_image_distance"]


@pytest.mark.parametrize(
    "lattice, distance, size",
    [(Lattice.cubic(4.0), 8.0, (2, 2, 2)),
     (Lattice.tetragonal(3.0, 7.0), 6.5, (3, 3, 1)),
     # fcc primitive, a = 3.615 Å: its three vectors are 2.556 Å long and at 60°.
     (Lattice.from_parameters(2.556, 2.556, 2.556, 60, 60, 60), 5.0, (2, 2, 2)),
     (Lattice.from_parameters(2.556, 2.556, 2.556, 60, 60, 60), 5.2, (3, 3, 3))],
)
def test_supercell_size_is_the_smallest_that_keeps_the_images_apart(lattice, distance, size):
    assert supercell_size(lattice, distance) == size


@pytest.mark.parametrize(
    "options, message",
    [({"supercell": (2, 0, 2)}, r"three positive whole numbers.*\(2, 0, 2\)"),
     ({"supercell": (2, 2)}, r"three positive whole numbers"),
     ({"supercell": (2.5, 2, 2)}, r"three positive whole numbers"),
     ({"min_image_distance": -3.0}, r"must be positive, got -3.0"),
     ({"supercell": (2, 2, 2), "min_image_distance": 8.0}, "not both")],
)
def test_bad_supercell_requests_are_refused_before_writing(tmp_path, crystal, options, message):
    structure, sites = crystal
    with pytest.raises(ValueError, match=message):
        write_all(tmp_path / "out", structure, sites, **options)
    assert not (tmp_path / "out").exists()
