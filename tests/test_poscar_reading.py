"""POSCARs read without pymatgen's VASP package: the same cell, and the same symmetrised structure."""

from pathlib import Path

import numpy as np
import pytest
from pymatgen.core import Structure

from tarvik.predict.inputs import read_structure
from tarvik.predict.poscar import is_poscar_name, read_poscar
from tarvik.predict.symmetrise import symmetrise

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

RUTILE = """TiO2
{scale}
4.594 0 0
0 4.594 0
0 0 2.959
{species}2 4
{mode}Direct
0 0 0{fixed}
0.5 0.5 0.5{fixed}
0.3048 0.3048 0{fixed}
0.6952 0.6952 0{fixed}
0.8048 0.1952 0.5{fixed}
0.1952 0.8048 0.5{fixed}
"""


def rutile(scale="1.0", species="Ti O\n", mode="", fixed=""):
    return RUTILE.format(scale=scale, species=species, mode=mode, fixed=fixed)


@pytest.mark.parametrize("name, poscar", [
    ("POSCAR", True), ("CONTCAR", True), ("Cu_POSCAR_relaxed", True), ("cu.vasp", True), ("poscar", True),
    ("POSCAR.cif", False), ("cu.cif", False), ("cu.mcif", False), ("structure.json", False), ("cu.cube", False),
])
def test_names_taken_for_a_poscar_follow_pymatgen(name, poscar):
    assert is_poscar_name(Path(name)) is poscar


@pytest.mark.parametrize("example", ["cu", "si", "tio2"])
def test_the_examples_read_as_pymatgen_reads_them(example):
    path = EXAMPLES / example / "POSCAR"
    ours, theirs = read_structure(path), Structure.from_file(str(path))
    np.testing.assert_array_equal(ours.lattice.matrix, theirs.lattice.matrix)
    assert [s.specie.symbol for s in ours] == [s.specie.symbol for s in theirs]
    np.testing.assert_allclose(ours.frac_coords, theirs.frac_coords, rtol=0, atol=1e-15)
    mine, _ = symmetrise(ours, 0.01)
    reference, _ = symmetrise(theirs, 0.01)
    np.testing.assert_array_equal(mine.lattice.matrix, reference.lattice.matrix)
    np.testing.assert_array_equal(mine.frac_coords, reference.frac_coords)


def test_a_plain_poscar_is_read_by_ase(tmp_path):
    path = tmp_path / "POSCAR"
    path.write_text(rutile())
    assert read_poscar(path) is not None


@pytest.mark.parametrize("text", [
    rutile(mode="Selective dynamics\n", fixed=" T T F"),  # pymatgen keeps the flags as a site property
    rutile(species=""),  # no species line: pymatgen names them its own way
    rutile(scale="-62.4"),  # a volume: pymatgen scales differently in the last bit
    rutile(scale="1.0 1.0 2.0"),  # one scale per axis, which pymatgen refuses
    rutile(species="Ti_pv O\n"),
    rutile()[:120],
], ids=["selective dynamics", "unnamed species", "volume", "three scales", "suffixed name", "cut short"])
def test_any_other_file_is_left_to_pymatgen(tmp_path, text):
    path = tmp_path / "POSCAR"
    path.write_text(text)
    assert read_poscar(path) is None
