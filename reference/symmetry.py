"""The symmetry engine's algorithms written plainly with numpy, and the
crystals they are tried on.

The tests, the bench and the fuzz target hold `tarvik.symmetry.SymmetryEngine`
against this class: same lists in the same order, bit for bit the same floats.
Cartesian site operations use rows as lattice vectors: lat_mat.T @ R @ inv_lat.T.
"""

import numpy as np
import spglib
from pymatgen.core import Lattice, Structure

TRICLINIC = Lattice.from_parameters(4.1, 5.2, 6.3, 81, 97, 103)

# Space group symbol -> structure builder.  The primitive cells have
# rotations with three non-zero entries in a row (fcc) and lattice matrices
# that are not symmetric (bcc, hexagonal).
CRYSTALS = {
    "P1": lambda: Structure(
        TRICLINIC, ["H", "O", "N"], [[0, 0, 0], [0.31, 0.17, 0.42], [0.73, 0.61, 0.09]]
    ),
    "P-1": lambda: Structure(TRICLINIC, ["O"], [[0, 0, 0]]),
    "Pm-3m": lambda: Structure(Lattice.cubic(4.12), ["Cs", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]]),
    "Fm-3m": lambda: Structure.from_spacegroup(
        "Fm-3m", Lattice.cubic(5.64), ["Na", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]]
    ),
    "P6/mmm": lambda: Structure(Lattice.hexagonal(3.21, 5.21), ["Mg"], [[0, 0, 0]]),
    "Im-3m primitive": lambda: Structure.from_spacegroup(
        "Im-3m", Lattice.cubic(2.87), ["Fe"], [[0, 0, 0]]
    ).get_primitive_structure(),
    "Fm-3m primitive": lambda: Structure.from_spacegroup(
        "Fm-3m", Lattice.cubic(3.61), ["Cu"], [[0, 0, 0]]
    ).get_primitive_structure(),
}


class ReferenceEngine:
    def __init__(self, structure, symprec=0.01):
        self.structure = structure
        self.symprec = float(symprec)
        self.lat_mat = structure.lattice.matrix
        self.inv_lat = np.linalg.inv(self.lat_mat)
        cell = (structure.lattice.matrix, structure.frac_coords, structure.atomic_numbers)
        self.dataset = spglib.get_symmetry_dataset(cell)
        self.spacegroup = self.dataset.international

    def operations(self):
        return zip(self.dataset.rotations, self.dataset.translations)

    def get_all_equivalents(self, frac_coords):
        equivs = []
        for R, t in self.operations():
            pos = np.mod(R @ frac_coords + t, 1.0)
            for e in equivs:
                diff = pos - e
                diff = diff - np.round(diff)
                if np.linalg.norm(diff) < 1e-4:
                    break
            else:
                equivs.append(pos)
        return equivs

    @staticmethod
    def score(p):
        var = np.var(p)
        dist_center = np.linalg.norm(p - 0.5)
        boundary_penalty = 10.0 if np.any((p < 0.05) | (p > 0.95)) else 0.0
        return var * 1000.0 + dist_center + boundary_penalty

    def get_intuitive_representative(self, frac_coords):
        equivs = self.get_all_equivalents(frac_coords)
        equivs.sort(key=self.score)
        return equivs[0]

    @staticmethod
    def grid(grid_res):
        x = np.linspace(0, 1, grid_res, endpoint=False)
        gx, gy, gz = np.meshgrid(x, x, x)
        return np.stack([gx, gy, gz], axis=-1).reshape(-1, 3)

    @staticmethod
    def distinct(representatives):
        unique_seeds = []
        for canonical in representatives:
            is_new = True
            for s in unique_seeds:
                diff = canonical - s
                diff = diff - np.round(diff)
                if np.linalg.norm(diff) < 0.001:
                    is_new = False
                    break
            if is_new:
                unique_seeds.append(canonical)
        return unique_seeds

    def get_interstitial_candidates(self, grid_res=8):
        return self.distinct(self.get_intuitive_representative(p) for p in self.grid(grid_res))

    def get_canonical_representative(self, frac_coords):
        equivs = self.get_all_equivalents(frac_coords)
        equivs.sort(key=lambda p: (np.round(p[0], 4), np.round(p[1], 4), np.round(p[2], 4)))
        return equivs[0]

    def are_equivalent(self, f1, f2, tol=0.05):
        for R, t in self.operations():
            mapped = np.mod(R @ f1 + t, 1.0)
            diff = mapped - f2
            diff = diff - np.round(diff)
            if np.linalg.norm(diff) < tol:
                return True
        return False

    def get_site_symmetry(self, frac_coords):
        site_ops = []
        for R, t in self.operations():
            new_pos = R @ frac_coords + t
            diff = new_pos - frac_coords
            if np.allclose(diff, np.round(diff), atol=self.symprec):
                site_ops.append(self.lat_mat.T @ R @ self.inv_lat.T)
        return site_ops

    def project_gradient(self, frac_coords, grad_cart):
        ops = self.get_site_symmetry(frac_coords)
        if len(ops) == 0:
            return grad_cart
        grad_sym = np.zeros_like(grad_cart)
        for R in ops:
            grad_sym += R @ grad_cart
        return grad_sym / len(ops)

    def project_hessian(self, frac_coords, hess_cart):
        ops = self.get_site_symmetry(frac_coords)
        if len(ops) == 0:
            return hess_cart
        h_sym = np.zeros_like(hess_cart)
        for R in ops:
            h_sym += R @ hess_cart @ R.T
        return h_sym / len(ops)

    def project_to_manifold(self, frac_coords):
        manifold_pos = np.zeros_like(frac_coords)
        count = 0
        for R, t in self.operations():
            new_pos = R @ frac_coords + t
            diff = new_pos - frac_coords
            if np.allclose(diff, np.round(diff), atol=0.2):
                manifold_pos += new_pos - np.round(diff)
                count += 1
        if count > 0:
            return manifold_pos / count
        return frac_coords
