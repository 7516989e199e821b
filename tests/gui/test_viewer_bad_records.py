"""Records the viewer cannot draw are refused with a ValueError before any atom is read:
too few positions or symbols for n_atoms_unit in supercell mode (the atom loop used to read
past the positions), drawn symbols that outnumber the drawn positions, and supercells beyond
the exporters' bound.  The cases run in one child process, where a crash fails these tests
instead of killing pytest."""

import json

import pytest

from subprocess_run import run_snippet

PROBE = """
import json
from types import SimpleNamespace as NS
import numpy as np
from PyQt6.QtCore import Qt
from PyQt6.QtWidgets import QApplication

QApplication.setAttribute(Qt.ApplicationAttribute.AA_ShareOpenGLContexts)
app = QApplication(["bad-records"])
from tarvik.gui.visualizer import StructureVisualizer

class MoreSymbols:
    # Masked selection hands back fifty symbols whatever is kept.
    def __getitem__(self, key):
        return self if isinstance(key, slice) else np.array(["O"] * 50)

def crystal(n, rows, symbols):
    return NS(n_atoms_unit=n, lattice_matrix=np.eye(3) * 4, positions=np.zeros((rows, 3)),
              symbols=symbols)

viewer = StructureVisualizer()
results = {}
for name, (record, supercell, dims) in CASES.items():
    record = eval(record)
    sites = [NS(cart_coords=np.ones(3), is_supercell=supercell)]
    try:
        viewer.load_structure(record, sites, 0, dims)
        results[name] = ["ok", len(viewer.last_render_data[0])]
    except Exception as error:
        results[name] = [type(error).__name__, str(error)]
print(json.dumps(results))
"""

CASES = {
    "rows short of n": ('crystal(4, 3, ["O"] * 3 + ["A"])', True, (1, 1, 1),
                        "positions holds 3 rows, fewer than n_atoms_unit (4)"),
    "one row, millions of symbols": ('crystal(3_000_000, 1, ["O"] * 3_000_000)', True, (1, 1, 1),
                                     "positions holds 1 rows, fewer than n_atoms_unit (3000000)"),
    "symbols short of n": ('crystal(2, 2, np.array(["O"]))', True, (2, 1, 1),
                           "symbols holds 1 entries, fewer than n_atoms_unit (2)"),
    "more symbols than positions": ("crystal(1, 27, MoreSymbols())", False, (1, 1, 1),
                                    "the drawn atoms have 27 positions but 50 symbols"),
    "supercell beyond the bound": ('crystal(2, 2, ["O", "O"])', True, (1000, 1000, 10),
                                   "supercell_dims (1000, 1000, 10) is too large: the viewer "
                                   "tiles at most 10000000 atoms and cells, and this crystal has "
                                   "2 atoms per cell"),
    "dimension beyond 64 bits": ('crystal(1, 1, ["O"])', True, (10**30, 1, 1),
                                 f"supercell_dims entry {10**30} is out of range"),
    "supercell drawn": ('crystal(1, 1, ["O"])', True, (3, 3, 3), 27),
}


@pytest.fixture(scope="module")
def outcomes(qapp):
    cases = {name: case[:3] for name, case in CASES.items()}
    done = run_snippet(f"CASES = {cases!r}\n{PROBE}", timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize("name", CASES)
def test_record_is_drawn_or_refused(outcomes, name):
    expected = CASES[name][3]
    if isinstance(expected, int):
        assert outcomes[name] == ["ok", expected]
    else:
        assert outcomes[name] == ["ValueError", expected]
