"""Fields at muon sites against published numbers and closed forms."""

import numpy as np
import pytest
import scipy.constants as const

from tarvik.fields.isotopes import muon_gamma, spin_isotopes
from tarvik.fields.magnetic import MagneticStructure, distinct_fields, local_field, powder_distribution, site_copies
from tarvik.fields.nuclear import nuclear_widths
from tarvik.fields.spins import Nucleus, muspinsim_input, simulate

FE_A = 2.8665
COPPER_A = 3.615
COPPER_ATOMS = [[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]]
# The six tetrahedral sites of bcc Fe per conventional cell that are not body-centre images.
FE_TETRAHEDRAL = [[0.5, 0.25, 0], [0.25, 0.5, 0], [0, 0.5, 0.25], [0.5, 0, 0.25], [0.25, 0, 0.5], [0, 0.25, 0.5]]


@pytest.fixture(scope="module")
def iron_fields():
    """bcc Fe, 2.22 μB per atom along [001], the tetrahedral site, contact coupling 0.0644 Å⁻³, 100 Å sphere."""
    iron = MagneticStructure.from_moments(np.eye(3) * FE_A, ["Fe", "Fe"], [[0, 0, 0], [0.5, 0.5, 0.5]],
                                          [[0, 0, 2.22]] * 2)
    fields = [local_field(iron, f, radius=100.0, contact_coupling=0.0644) for f in site_copies(iron, FE_TETRAHEDRAL)]
    return distinct_fields(fields)


def test_iron_tetrahedral_site_has_two_kinds(iron_fields):
    assert [g.count for g in iron_fields] == [4, 2]
    for group in iron_fields:
        np.testing.assert_allclose(group.field.dipolar[:2], 0, atol=1e-9)


@pytest.mark.parametrize(
    "part, kind, tesla",
    [
        # muesr at the same radius: +0.2654 and -0.5307 T; μ0 M/3 = 0.7323 T; ⅔ μ0 A m = 1.1108 T.
        ("dipolar", 0, 0.2654), ("dipolar", 1, -0.5307),
        ("lorentz", 0, 0.7323), ("lorentz", 1, 0.7323),
        ("contact", 0, 1.1108), ("contact", 1, 1.1108),
    ],
)
def test_iron_tetrahedral_site_matches_published_fields(iron_fields, part, kind, tesla):
    assert getattr(iron_fields[kind].field, part)[2] == pytest.approx(tesla, abs=1e-3)


def test_iron_powder_sees_two_field_magnitudes(iron_fields):
    fields = powder_distribution(iron_fields)
    # 0.2654 + 0.7323 + 1.1108 and -0.5307 + 0.7323 + 1.1108
    assert [b for b, _ in fields] == pytest.approx([2.1085, 1.3124], abs=1e-3)
    assert [w for _, w in fields] == pytest.approx([2 / 3, 1 / 3])


def test_dipolar_field_grows_its_sphere_until_converged():
    iron = MagneticStructure.from_moments(np.eye(3) * FE_A, ["Fe", "Fe"], [[0, 0, 0], [0.5, 0.5, 0.5]],
                                          [[0, 0, 2.22]] * 2)
    field = local_field(iron, FE_TETRAHEDRAL[0], tolerance=2e-4)
    assert field.radius > 100 and field.spread <= 2e-4
    assert field.dipolar[2] == pytest.approx(0.2654, abs=2e-4)


def test_antiferromagnet_has_no_lorentz_field_and_alternating_contact():
    # Simple cubic, moments alternating along c (k = 0 0 ½): muons one cell apart see opposite fields.
    chain = MagneticStructure.from_moments(np.eye(3) * 3.0, ["Mn"], [[0, 0, 0]], [[0, 0, 1.0]], k=(0, 0, 0.5))
    fields = [local_field(chain, f, radius=40, contact_coupling=0.05) for f in site_copies(chain, [[0.5, 0.5, 0.5]])]
    assert len(fields) == 2
    np.testing.assert_allclose(fields[0].lorentz, 0)
    np.testing.assert_allclose(fields[0].total, -fields[1].total, atol=1e-9)


def test_incommensurate_wave_spreads_the_field_evenly_about_zero():
    # A spin-density wave along c: the field at a copy follows its cell's phase, cos φ and sin φ parts.
    wave = MagneticStructure.from_moments(np.eye(3) * 3.0, ["Mn"], [[0, 0, 0]], [[0, 0, 1.0]], k=(0, 0, 1 / np.pi))
    fields = np.array([local_field(wave, f, radius=30).total for f in site_copies(wave, [[0.5, 0.5, 0.3]])])
    assert len(fields) == 64
    largest = np.max(np.linalg.norm(fields, axis=1))
    assert np.linalg.norm(fields.mean(axis=0)) < 0.05 * largest
    assert np.ptp(np.linalg.norm(fields, axis=1)) > 0.5 * largest


@pytest.mark.parametrize(
    "site, quadrupolar_radius, low, high",
    [
        # Octahedral: the measured 0.35-0.40 μs⁻¹ (Luke et al., PRB 43, 3284 (1991)) needs the quadrupolar reduction.
        ([0.5, 0.5, 0.5], 2.0, 0.35, 0.41),
        ([0.5, 0.5, 0.5], 0.0, 0.44, 0.46),
        ([0.25, 0.25, 0.25], 2.0, 0.50, 0.52),
        ([0.25, 0.25, 0.25], 0.0, 0.55, 0.57),
    ],
)
def test_copper_zero_field_width(site, quadrupolar_radius, low, high):
    widths = nuclear_widths(np.eye(3) * COPPER_A, ["Cu"] * 4, COPPER_ATOMS, site, quadrupolar_radius=quadrupolar_radius)
    assert low <= widths.zf_powder <= high


def test_widths_of_one_nucleus_follow_van_vleck():
    # One spin-½ nucleus on a sparse lattice: the sums reduce to the single-pair second moments.
    widths = nuclear_widths(np.eye(3) * 40, ["F"], [[0, 0, 0]], [0, 0, 1.2 / 40], direction=(0, 0, 1), radius=10)
    pair = const.mu_0 / (4 * np.pi) * const.hbar * muon_gamma() * spin_isotopes("F")[0].gamma / 1.2e-10**3 * 1e-6
    second = pair**2 * 0.75 / 3  # γ-weighted I(I+1)/3 / r⁶
    assert widths.zf_along**2 == pytest.approx(4 * second)  # 1 + 3cos²θ along the bond
    assert widths.zf_powder**2 == pytest.approx(2 * second)
    assert widths.tf_along**2 == pytest.approx(4 * second)  # (3cos²θ - 1)²
    assert widths.tf_powder**2 == pytest.approx(0.8 * second)


def test_zero_field_width_is_converged_in_radius():
    fixed = nuclear_widths(np.eye(3) * COPPER_A, ["Cu"] * 4, COPPER_ATOMS, [0.5, 0.5, 0.5], radius=80)
    chosen = nuclear_widths(np.eye(3) * COPPER_A, ["Cu"] * 4, COPPER_ATOMS, [0.5, 0.5, 0.5])
    assert chosen.radius < 40
    assert chosen.zf_powder == pytest.approx(fixed.zf_powder, rel=1e-4)


def test_fluorine_muon_fluorine_follows_brewer():
    pytest.importorskip("muspinsim")
    r = 1.17
    nuclei = [Nucleus("19F", 0.5, np.array([0, 0, r])), Nucleus("19F", 0.5, np.array([0, 0, -r]))]
    times, polarisation = simulate(muspinsim_input("FmuF", nuclei, times=(0, 12, 49)))
    omega = const.mu_0 / (4 * np.pi) * const.hbar * muon_gamma() * spin_isotopes("F")[0].gamma / (r * 1e-10) ** 3 * 1e-6
    s3 = np.sqrt(3)
    brewer = (3 + np.cos(s3 * omega * times) + (1 - 1 / s3) * np.cos((3 - s3) / 2 * omega * times)
              + (1 + 1 / s3) * np.cos((3 + s3) / 2 * omega * times)) / 6
    np.testing.assert_allclose(polarisation, brewer, atol=5e-4)
