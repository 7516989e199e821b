"""The muon's energy in the unperturbed electrostatic potential, as a Fourier series.

Poisson's equation in reciprocal space, V(G) = 4π ρ(G) / |G|², for the total
charge: the ions as normalised Gaussians of their valence charge minus the
valence electrons. The G = 0 term is dropped (the cell is neutral and the
average potential has no meaning). The series is summed exactly at the muon's
position, so value, gradient and Hessian carry no interpolation error: the
only approximation beyond the DFT density is the Gaussian width of the ions.
"""

from __future__ import annotations

import numpy as np

from .uep import FourierField

# e²/(4πε₀) in eV·Å (CODATA 2018): the energy of two unit charges 1 Å apart.
COULOMB_EV_ANGSTROM = 14.399645478425668

class UEPModel:
    """E(f) of a unit positive charge in eV, its Cartesian gradient (eV/Å) and Hessian (eV/Å²).

    ``density``: electrons per Å³ on the grid (i/nx, j/ny, k/nz) of
    ``lattice`` (rows, Å); ``ion_frac``: (n, 3) fractional positions of the
    ions with ``ion_charges`` (valence charges, e); ``width``: standard
    deviation of each ion's Gaussian, Å.
    """

    # An ion's Gaussian counts as resolved when its transform has fallen
    # below this at the grid's shortest reach in reciprocal space.
    RESOLVED = 1e-3

    def __init__(self, density, lattice, ion_frac, ion_charges, width: float):
        density = np.asarray(density, dtype=float)
        lattice = np.asarray(lattice, dtype=float)
        if density.ndim != 3:
            raise ValueError(f"the density grid must be 3-D, got shape {density.shape}")
        if not width > 0:
            raise ValueError(f"the Gaussian width of the ions must be positive, got {width} Å")
        volume = abs(np.linalg.det(lattice))
        shape = density.shape
        index = np.stack(
            np.meshgrid(*(np.fft.fftfreq(n, 1.0 / n).astype(int) for n in shape), indexing="ij"), axis=-1
        ).reshape(-1, 3)
        reciprocal = 2.0 * np.pi * np.linalg.inv(lattice).T
        wavevectors = index @ reciprocal
        g2 = np.einsum("ij,ij->i", wavevectors, wavevectors)

        electrons = np.fft.fftn(density).reshape(-1) * (volume / density.size)
        phases = np.exp(-2j * np.pi * (index @ np.asarray(ion_frac, dtype=float).T))
        ions = (phases @ np.asarray(ion_charges, dtype=float)) * np.exp(-0.5 * g2 * width**2)
        self.unresolved = float(np.exp(-0.5 * self._shortest_edge_wavevector(lattice, shape) ** 2 * width**2))

        with np.errstate(divide="ignore", invalid="ignore"):
            coefficients = COULOMB_EV_ANGSTROM * 4.0 * np.pi / (volume * g2) * (ions - electrons)
        keep, weight = _half_space(index, shape)
        self.field = FourierField(index[keep], coefficients[keep] * weight, reciprocal)

    @staticmethod
    def _shortest_edge_wavevector(lattice, shape) -> float:
        # The largest |G| reached along every direction: half the grid along
        # the reciprocal axis where that is shortest.
        recip = 2.0 * np.pi * np.linalg.inv(lattice).T
        return float(min(np.linalg.norm(recip[a]) * (shape[a] // 2) for a in range(3)))

    def __call__(self, frac):
        return self.field.evaluate(np.asarray(frac, dtype=float), 2)

    def energies(self, fracs) -> np.ndarray:
        """E at each of (n, 3) fractional positions, in eV: the values of __call__, in one pass."""
        return self.field.evaluate(np.asarray(fracs, dtype=float).reshape(-1, 3), 0)[0]


def _half_space(index: np.ndarray, shape) -> tuple[np.ndarray, np.ndarray]:
    """Terms to keep and their weights: one of each pair ±G twice, unpaired terms once.

    A real field has c(-G) = conj c(G), so Re Σ over the grid equals twice the
    sum over one half plus the terms whose mirror the grid lacks (an index of
    -n/2 on an even axis), which Re already splits evenly between ±G. G = 0
    is in neither half: the neutral cell's average potential is dropped.
    """
    paired = np.ones(len(index), dtype=bool)
    for axis, n in enumerate(shape):
        if n % 2 == 0:
            paired &= index[:, axis] != -n // 2
    h, k, l = index.T
    upper = (h > 0) | ((h == 0) & (k > 0)) | ((h == 0) & (k == 0) & (l > 0))
    keep = (paired & upper) | ~paired
    return keep, np.where(paired[keep], 2.0, 1.0)
