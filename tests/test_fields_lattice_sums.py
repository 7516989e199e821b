"""The compiled lattice sums against the plain numpy ones, and their refusals."""

import numpy as np
import pytest

from reference import lattice_sums as ref
from tarvik.lattice_sums import dipolar_sums, nuclear_sums

SKEWED = np.array([[3.1, 0.0, 0.0], [1.2, 2.9, 0.0], [0.4, -0.7, 3.6]])
POSITIONS = np.array([[0.1, 0.2, 0.3], [1.7, -0.4, 2.2], [5.0, 4.1, -3.0]])  # one far outside the cell
CENTRE = np.array([0.9, 1.1, 1.4])
RADII = np.array([3.0, 6.5, 11.0])


def test_nuclear_sums_match_plain_numpy_at_every_radius():
    weights = np.array([1.0, 0.0, 2.5])
    got = nuclear_sums(SKEWED, POSITIONS, weights, CENTRE, RADII)
    want = ref.nuclear_sums(SKEWED, POSITIONS, weights, CENTRE, RADII)
    for g, w in zip(got, want):
        np.testing.assert_allclose(g, w, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("k", [(0, 0, 0), (0, 0, 0.5), (1 / 3, 0.25, 0), (0.5, 0.5, 0.5)])
def test_dipolar_sums_match_plain_numpy(k):
    rng = np.random.default_rng(7)
    re, im = rng.normal(size=(2, 3, 3))
    got = dipolar_sums(SKEWED, POSITIONS, re, im, np.array(k, float), CENTRE, RADII)
    want = ref.dipolar_sums(SKEWED, POSITIONS, re, im, k, CENTRE, RADII)
    np.testing.assert_allclose(got, want, rtol=1e-11, atol=1e-13)


def test_an_atom_at_the_centre_is_left_out():
    # Within 2.5 Å of an atom of a cubic 2 Å lattice: its six neighbours, not itself.
    s0 = nuclear_sums(np.eye(3) * 2, np.zeros((1, 3)), np.ones(1), np.zeros(3), np.array([2.5]))[0]
    assert s0[0] == pytest.approx(6 / 2**6)


@pytest.mark.parametrize(
    "change, message",
    [
        ({"lattice": np.zeros((3, 3))}, "lattice has no volume"),
        ({"lattice": np.eye(2)}, r"lattice must have shape \(3, 3\)"),
        ({"positions": np.array([[0.0, np.nan, 0.0]])}, "positions holds a non-finite value"),
        ({"weights": np.ones(2)}, "weights has 2 entries for 1 positions"),
        ({"radii": np.array([2.0, 1.0])}, "radii must be positive and strictly ascending"),
        ({"radii": np.array([-1.0])}, "radii must be positive"),
        ({"radii": np.array([1e6])}, "choose a smaller radius"),
        ({"centre": "middle"}, "centre must be an array of numbers"),
        ({"positions": np.array([[1e300, 0.0, 0.0]])}, "positions must be within 1000000 cells"),
    ],
)
def test_bad_arguments_are_named(change, message):
    args = {"lattice": np.eye(3), "positions": np.zeros((1, 3)), "weights": np.ones(1),
            "centre": np.full(3, 0.5), "radii": np.array([2.0])}
    args.update(change)
    with pytest.raises((ValueError, TypeError), match=message):
        nuclear_sums(**args)
