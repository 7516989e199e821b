"""The relaxer with the symmetry engine's projectors keeps a site on its manifold."""

import numpy as np
import pytest
from pymatgen.core import Lattice, Structure

from tarvik import symmetry
from tarvik.optimization import MuonUltraRelax


def cscl():
    return Structure(Lattice.cubic(4.12), ["Cs", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]])


def wurtzite():
    return Structure.from_spacegroup("P6_3mc", Lattice.hexagonal(3.25, 5.21), ["Zn", "O"],
                                     [[1 / 3, 2 / 3, 0.0], [1 / 3, 2 / 3, 0.382]])


# Each case: a structure, a start on a line of site symmetry 3m, the line's
# fractional direction, and the minimum of a lopsided energy off that line.
CASES = {
    "CsCl (x,x,x)": (cscl, [0.2, 0.2, 0.2], [1.0, 1.0, 1.0], [0.31, 0.24, 0.2]),
    "ZnO (1/3,2/3,z)": (wurtzite, [1 / 3, 2 / 3, 0.2], [0.0, 0.0, 1.0], [0.4, 0.6, 0.28]),
}


def lopsided_quadratic(lattice, minimum_frac):
    """E = (x - x0)^T K (x - x0) / 2 with a K and x0 that no site operation keeps."""
    K = np.array([[3.0, 0.7, -0.4], [0.7, 2.0, 0.5], [-0.4, 0.5, 1.5]])
    x0 = np.asarray(minimum_frac) @ lattice

    def compute_all(f):
        d = f @ lattice - x0
        return 0.5 * d @ K @ d, K @ d, K
    return compute_all, K, x0


@pytest.mark.parametrize("case", CASES)
def test_projected_relaxation_stays_on_the_site_manifold(case, capsys):
    make_structure, start, direction, minimum = CASES[case]
    structure = make_structure()
    engine = symmetry.SymmetryEngine(structure)
    lattice = structure.lattice.matrix
    compute_all, K, x0 = lopsided_quadratic(lattice, minimum)
    start, direction = np.array(start), np.array(direction)
    assert len(engine.get_site_symmetry(start)) == 6

    relaxer = MuonUltraRelax(compute_all, lattice, engine.project_gradient,
                             engine.project_hessian, force_tol=1e-8)
    result = relaxer.relax(start)

    # On the line start + t * direction, at the energy's lowest point along it.
    u = direction @ lattice
    t = u @ K @ (x0 - start @ lattice) / (u @ K @ u)
    np.testing.assert_allclose(result, start + t * direction, rtol=0, atol=1e-10)
    assert abs(t) > 0.05
    assert "[UltraRelax] Converged in " in capsys.readouterr().out

    # Unprojected, the same start runs off the line to the energy's minimum.
    free = MuonUltraRelax(compute_all, lattice, force_tol=1e-8).relax(start)
    np.testing.assert_allclose(free, minimum, atol=1e-10)
