"""The unperturbed electrostatic potential: Fourier sums, the Poisson solution, readers, valence charges."""

from math import erf, pi, sqrt

import numpy as np
import pytest

from tarvik.uep import UEPModel, valence_charges
from tarvik.uep.model import COULOMB_EV_ANGSTROM
from tarvik.uep.uep import FourierField

TRICLINIC = np.array([[9.0, 0.0, 0.0], [1.2, 9.5, 0.0], [-0.8, 0.6, 10.0]])


def direct_sum(index, coef, lattice, frac):
    """Re Σ c·exp(iG·r) and its Cartesian derivatives, term by term."""
    g = index @ (2 * np.pi * np.linalg.inv(lattice).T)
    z = coef * np.exp(2j * np.pi * (index @ frac))
    return z.real.sum(), -(g * z.imag[:, None]).sum(0), -np.einsum("t,ta,tb->ab", z.real, g, g)


@pytest.mark.parametrize("order", [0, 1, 2])
@pytest.mark.parametrize("frac", [[0.0, 0.0, 0.0], [0.13, 0.71, 0.42], [-3.3, 7.25, 1.5]])
def test_fourier_field_equals_the_direct_sum(order, frac):
    rng = np.random.default_rng(7)
    index = rng.integers(-9, 10, size=(300, 3))
    index = index[np.lexsort(index.T[::-1])]
    coef = rng.normal(size=300) + 1j * rng.normal(size=300)
    field = FourierField(index, coef, 2 * np.pi * np.linalg.inv(TRICLINIC).T)
    value, grad, hess = field.evaluate(np.array(frac), order)
    want = direct_sum(index, coef, TRICLINIC, np.array(frac))
    assert value == pytest.approx(want[0], rel=1e-11, abs=1e-11)
    for got, expected, needed in ((grad, want[1], 1), (hess, want[2], 2)):
        if order >= needed:
            np.testing.assert_allclose(got, expected, rtol=1e-10, atol=1e-9)
        else:
            assert got is None


def test_fourier_field_batches_agree_with_single_points():
    index = np.array([[1, 0, 0], [0, 2, -1], [3, -1, 2]])
    field = FourierField(index, np.array([1 + 2j, -0.5j, 0.25]), TRICLINIC)
    points = np.array([[0.1, 0.2, 0.3], [0.9, 0.4, 0.05]])
    values, grads, hessians = field.evaluate(points)
    for p, v, g, h in zip(points, values, grads, hessians):
        single = field.evaluate(p)
        assert single[0] == v
        np.testing.assert_array_equal(single[1], g)
        np.testing.assert_array_equal(single[2], h)


@pytest.mark.parametrize(
    "index, coef, reciprocal, frac, order, message",
    [
        ([[1, 0]], [1.0], np.eye(3), [0, 0, 0], 2, r"index must have shape \(n, 3\)"),
        ([[1, 0, 0]], [1.0, 2.0], np.eye(3), [0, 0, 0], 2, "same terms"),
        ([[1, 0, 0]], [np.nan], np.eye(3), [0, 0, 0], 2, "not finite"),
        ([[10**9, 0, 0]], [1.0], np.eye(3), [0, 0, 0], 2, "out of range"),
        ([[1, 0, 0]], [1.0], np.eye(3)[:2], [0, 0, 0], 2, r"reciprocal must have shape \(3, 3\), got \(2, 3\)"),
        ([[1, 0, 0]], [1.0], np.diag([1, np.inf, 1]), [0, 0, 0], 2, "reciprocal vectors must be finite"),
        ([[1, 0, 0]], [1.0], np.eye(3), [0, 0], 2, r"positions must have shape"),
        ([[1, 0, 0]], [1.0], np.eye(3), [0, np.inf, 0], 2, "finite"),
        ([[1, 0, 0]], [1.0], np.eye(3), [0, 0, 0], 3, "order must be 0, 1 or 2, got 3"),
        ([[1, 0, 0]], [1.0], np.eye(3), [0, 0, 0], 2**32 + 1, "order must be 0, 1 or 2"),
    ],
)
def test_fourier_field_refuses_bad_input(index, coef, reciprocal, frac, order, message):
    with pytest.raises(ValueError, match=message):
        field = FourierField(np.array(index), np.array(coef, dtype=complex), np.array(reciprocal, dtype=float))
        field.evaluate(np.array(frac, float), order)


def gaussian_on_grid(lattice, shape, centre_frac, width, charge):
    """A normalised Gaussian of ``charge`` electrons per Å³ sampled on the periodic grid."""
    axes = [np.arange(n) / n for n in shape]
    frac = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1)
    delta = frac - centre_frac
    delta -= np.round(delta)
    r2 = np.einsum("...i,...i->...", delta @ lattice, delta @ lattice)
    return charge * np.exp(-0.5 * r2 / width**2) / (2 * pi * width**2) ** 1.5


def neutral_pair_energy(r, q, ion_width, electron_width):
    """Energy of a unit charge r Å from a Gaussian ion +q and a Gaussian cloud -q at the same centre."""
    return COULOMB_EV_ANGSTROM * q * (erf(r / (sqrt(2) * ion_width)) - erf(r / (sqrt(2) * electron_width))) / r


@pytest.mark.parametrize("shape", [(48, 50, 54), (47, 51, 53)])
def test_potential_of_a_neutral_atom_is_its_coulomb_field(shape):
    # Ion and electron cloud share a centre, so the cell's images cancel
    # exactly and only the dropped G = 0 term (a constant) is left over.
    centre, q = np.array([0.3, 0.4, 0.25]), 3.0
    density = gaussian_on_grid(TRICLINIC, shape, centre, 0.55, q)
    model = UEPModel(density, TRICLINIC, [centre], [q], 0.3)
    far = model(centre + np.array([0.5, 0.0, 0.0]))[0]  # 4.5 Å away: the field has vanished
    inv = np.linalg.inv(TRICLINIC)
    for direction, r in (([1, 0, 0], 0.4), ([0, 1, 1], 1.0), ([1, -2, 3], 1.6), ([-1, 1, 0], 2.4)):
        unit = np.array(direction) / np.linalg.norm(direction)
        frac = centre + unit * r @ inv
        energy, grad, hess = model(frac)
        assert energy - far == pytest.approx(neutral_pair_energy(r, q, 0.3, 0.55), rel=1e-6, abs=1e-5)
        step = 1e-4
        slope = (neutral_pair_energy(r + step, q, 0.3, 0.55) - neutral_pair_energy(r - step, q, 0.3, 0.55)) / (2 * step)
        np.testing.assert_allclose(grad, slope * unit, rtol=1e-6, atol=1e-4)
        curvature = (neutral_pair_energy(r + step, q, 0.3, 0.55) - 2 * neutral_pair_energy(r, q, 0.3, 0.55)
                     + neutral_pair_energy(r - step, q, 0.3, 0.55)) / step**2
        assert unit @ hess @ unit == pytest.approx(curvature, rel=1e-5, abs=1e-3)
        np.testing.assert_array_equal(hess, hess.T)


def test_ions_alone_repel_the_muon_and_electrons_attract_it():
    centre = np.array([0.5, 0.5, 0.5])
    flat = np.full((32, 32, 32), 1.0 / abs(np.linalg.det(TRICLINIC)))
    near, away = centre + [0.02, 0, 0], centre + [0.3, 0, 0]
    ion = UEPModel(flat, TRICLINIC, [centre], [1.0], 0.3)
    assert ion(near)[0] > ion(away)[0]
    cloud = UEPModel(gaussian_on_grid(TRICLINIC, (32, 32, 32), centre, 0.5, 1.0), TRICLINIC, [centre + 0.5], [1.0], 0.3)
    assert cloud(near)[0] < cloud(away)[0]


UPF2 = '<UPF version="2.0.1">\n<PP_HEADER\n  element="Cu"\n  z_valence="1.100000000000e1"\n/>\n'
UPF1 = "<PP_HEADER>\n   0                   Version Number\n  Si                   Element\n    4.00000000000      Z valence\n</PP_HEADER>\n"


def test_valence_charges_from_upf_files_and_overrides(tmp_path):
    (tmp_path / "Cu.pz-d-rrkjus.UPF").write_text(UPF2)
    (tmp_path / "si_vbc.upf").write_text(UPF1)
    (tmp_path / "Cs.pbe.UPF").write_text(UPF2.replace("1.1000", "9.0000"))  # not copper's
    assert valence_charges(["Cu", "Si", "Cu"], pseudo_dir=tmp_path) == {"Cu": 11.0, "Si": 4.0}
    assert valence_charges(["Cu", "Si"], {"Cu": 19.0}, tmp_path) == {"Cu": 19.0, "Si": 4.0}


@pytest.mark.parametrize(
    "files, message",
    [
        ({}, "no valence charge for Cu"),
        ({"Cu.a.UPF": UPF2, "Cu.b.UPF": UPF2.replace("1.1000", "1.9000")}, r"disagree: Cu.a.UPF \(11\), Cu.b.UPF \(19\)"),
        ({"Cu.UPF": "<UPF>no charge here</UPF>"}, "no valence charge"),
        ({"Ag.UPF": UPF2}, "no UPF file for Cu"),
    ],
)
def test_valence_charges_name_what_is_missing(tmp_path, files, message):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    with pytest.raises(ValueError, match=message):
        valence_charges(["Cu"], pseudo_dir=tmp_path if files else None)
