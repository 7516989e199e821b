"""Energies for the pictures in one pass: the same numbers as the models' point-by-point calls."""

import numpy as np
import pytest

from tarvik.outputs.energies import energies_at
from tarvik.predict.energy import GridEnergy
from tarvik.uep import UEPModel

SKEWED = np.array([[3.0, 0.0, 0.0], [1.0, 3.5, 0.0], [0.5, 0.3, 4.0]])


def grid_model():
    return GridEnergy(np.random.default_rng(3).normal(size=(10, 12, 14)), SKEWED)


def uep_model():
    density = np.full((12, 12, 12), 2.0 / abs(np.linalg.det(SKEWED)))
    return UEPModel(density, SKEWED, [[0.0, 0.0, 0.0], [0.4, 0.5, 0.6]], [1.0, 1.0], 0.3)


# Grid nodes, cell edges and their periodic copies, and points far outside the cell.
POINTS = np.vstack([
    [[0.0, 0.0, 0.0], [0.5, 0.5, 0.5], [1.0, -1.0, 2.0], [0.1, 1 / 12, 13 / 14], [-1e-17, 0.999999999, 0.25]],
    np.random.default_rng(5).uniform(-2.0, 3.0, size=(40, 3)),
])


@pytest.mark.parametrize("make_model", [grid_model, uep_model])
def test_a_batch_gives_exactly_the_point_by_point_energies(make_model):
    model = make_model()
    one_by_one = np.array([model(frac)[0] for frac in POINTS])
    np.testing.assert_array_equal(model.energies(POINTS), one_by_one)
    np.testing.assert_array_equal(energies_at(model, POINTS), one_by_one)


def test_a_plain_callable_is_asked_point_by_point():
    asked = []

    def model(frac):
        asked.append(tuple(frac))
        return float(frac.sum()), None, None

    np.testing.assert_array_equal(energies_at(model, POINTS[:3]), POINTS[:3].sum(axis=1))
    assert asked == [tuple(p) for p in POINTS[:3]]
