"""POSCARs read without pymatgen's VASP package: the same cell, and the same symmetrised structure."""

from pathlib import Path

import numpy as np
import pytest
from pymatgen.core import Structure

from tarvik.predict.inputs import read_structure
from tarvik.predict.poscar import is_poscar_name, read_poscar
from tarvik.predict.symmetrise import symmetrise

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

SELECTIVE = """Cu with selective dynamics
3.6
1 0 0
0 1 0
0 0 1
Cu
1
Selective dynamics
Direct
0.0 0.0 0.0 T T F
"""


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


@pytest.mark.parametrize("text", [SELECTIVE, "not a POSCAR\n"])
def test_files_ase_does_not_read_plainly_are_left_to_pymatgen(tmp_path, text):
    path = tmp_path / "POSCAR"
    path.write_text(text)
    assert read_poscar(path) is None
