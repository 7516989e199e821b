"""Crystal records whose parts disagree are refused with a ValueError naming the count: a
symbols slice whose len() promises more entries than iterating it gives used to send the
VESTA, CIF and XYZ layouts past the end of what they read.  All cases run in one child
process, where a crash fails these tests instead of killing pytest."""

import json

import pytest

from subprocess_run import run_snippet

PROBE = """
import json
from types import SimpleNamespace
import numpy as np
from tarvik import exporter

class Promising:
    # A slice that reports `claimed` entries but iterates only `given`.
    def __init__(self, given, claimed):
        self.given, self.claimed = given, claimed
    def __getitem__(self, key):
        return self
    def __len__(self):
        return self.claimed
    def __iter__(self):
        return iter(self.given)

def crystal(symbols, n):
    return SimpleNamespace(formula="Fe2", lattice_matrix=np.eye(3) * 3.0, n_atoms_unit=n,
                           positions=np.zeros((n, 3)), symbols=symbols, space_group="P1",
                           volume=27.0)

site = SimpleNamespace(frac_coords=np.array([0.5, 0.5, 0.5]), cart_coords=np.array([1.5] * 3),
                       probability=50.0, energy=-1.0, zpe=0.1, distances={"Fe": 1.8}, count=1)
generators = {"vesta": (exporter.VestaExporter, "generate_vesta_content"),
              "cif": (exporter.CIFExporter, "generate_cif_content"),
              "xyz": (exporter.XYZExporter, "generate_xyz_content")}
results = {}
for (given, claimed, n) in CASES:
    for fmt, (kind, method) in generators.items():
        try:
            text = getattr(kind(), method)(crystal(Promising(given, claimed), n), [site], DIMS)
            outcome = ["ok", len(text)]
        except Exception as error:
            outcome = [type(error).__name__, str(error)]
        results[f"{fmt} {given} {claimed} {n}"] = outcome
print(json.dumps(results))
"""

# (symbols iterated, len() claimed, n_atoms_unit)
CASES = [(["Fe"], 2, 2), ([], 2, 2), (["Fe"], 10**6, 2), (["Fe", "Fe"], 2, 3)]
FORMATS = ["vesta", "cif", "xyz"]


@pytest.fixture(scope="module")
def outcomes():
    done = run_snippet(f"CASES = {CASES!r}\nDIMS = (2, 1, 1)\n{PROBE}")
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("given, claimed, n", CASES)
def test_symbols_fewer_than_promised_are_refused(outcomes, fmt, given, claimed, n):
    held = min(len(given), claimed)
    assert outcomes[f"{fmt} {given} {claimed} {n}"] == [
        "ValueError", f"symbols holds {held} entries, fewer than n_atoms_unit ({n})"]
