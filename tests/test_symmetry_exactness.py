"""SymmetryEngine against the same steps written plainly with numpy: same
lists in the same order, bit for bit the same floats, the same warnings and
the same exceptions, on many positions, including the ones where the last bit
of numpy's var, norm, matmul or mod decides a tie or a merge."""

import contextlib
import io
import warnings

import numpy as np
import pytest

from reference import symmetry as reference
from tarvik.symmetry import SymmetryEngine


def quietly(make, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return make(*args)


@pytest.fixture(scope="module", params=list(reference.CRYSTALS))
def engines(request):
    structure = reference.CRYSTALS[request.param]()
    return quietly(SymmetryEngine, structure), reference.ReferenceEngine(structure)


def outcome(call, *args):
    """What a call returns or raises, with the warnings it gives."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("returns", call(*args))
        except Exception as exc:  # the exception itself is the outcome compared
            result = ("raises", type(exc), str(exc))
    return result + (tuple((w.category, str(w.message)) for w in caught),)


def assert_same_outcome(got, expected):
    assert got[0] == expected[0] and got[-1] == expected[-1]
    if got[0] == "raises":
        assert got == expected
    else:
        assert_same(got[1], expected[1])


def assert_same(a, b):
    """Equal down to type, dtype, shape and every bit."""
    assert type(a) is type(b)
    if isinstance(a, (list, tuple)):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            assert_same(x, y)
    elif isinstance(a, np.ndarray):
        assert (a.dtype, a.shape) == (b.dtype, b.shape)
        assert a.tobytes() == b.tobytes()
    else:
        assert a == b or (a != a and b != b)


def positions(rng, count):
    """Random positions, grid points nudged by a few ulps or by about the
    tolerances, inversion pairs p and 1 - p, and values on the faces."""
    uniform = rng.uniform(-1.0, 2.0, (count, 3))
    grid = rng.integers(-8, 16, (count, 3)) / 8.0
    nudged = grid + rng.choice([0.0, 1e-17, -1e-17, 3e-5, -3e-5, 4e-3, -9e-3], (count, 3))
    inner = rng.random((count, 3))
    special = np.array([[-1e-20, 0.05, 0.95], [0.5, 0.5, 0.5], [0.25, 0.25, 0.25], [0.0, 0.0, 0.0]])
    return np.concatenate([uniform, nudged, inner, 1.0 - inner, special])


def sample(engine, rng, budget):
    """About `budget` position-operation pairs' worth of positions."""
    return positions(rng, max(4, budget // len(engine.dataset.rotations)))


def test_equivalents_and_representatives(engines):
    engine, ref = engines
    for f in sample(ref, np.random.default_rng(1), 2400):
        assert_same(engine.get_all_equivalents(f), ref.get_all_equivalents(f))
        assert_same(engine.get_intuitive_representative(f), ref.get_intuitive_representative(f))
        assert_same(engine.get_canonical_representative(f), ref.get_canonical_representative(f))


def test_ties_between_inversion_images():
    # Under inversion p and 1 - p score the same but for the last bits of
    # numpy's var and norm, which then pick the representative.
    structure = reference.CRYSTALS["P-1"]()
    engine, ref = quietly(SymmetryEngine, structure), reference.ReferenceEngine(structure)
    rng = np.random.default_rng(2)
    inner = rng.random((3000, 3))
    inner[:1000, 1] = inner[:1000, 0]
    for p in np.concatenate([inner, 1.0 - inner]):
        assert_same(engine.get_intuitive_representative(p), ref.get_intuitive_representative(p))


def test_candidates(engines, capsys):
    engine, ref = engines
    # Grids as fine as the plain numpy search finishes in a second or two.
    for grid_res in (3, 4, 6):
        if grid_res**3 * len(ref.dataset.rotations) <= 25000:
            assert_same(
                engine.get_interstitial_candidates(grid_res), ref.get_interstitial_candidates(grid_res)
            )


def test_are_equivalent(engines):
    engine, ref = engines
    rng = np.random.default_rng(3)
    f1s = sample(ref, rng, 1500)
    rotations, translations = ref.dataset.rotations, ref.dataset.translations
    for f1 in f1s:
        k = rng.integers(len(rotations))
        image = rotations[k] @ f1 + translations[k] + rng.integers(-2, 3, 3)
        f2 = image + rng.normal(0.0, 0.03, 3)
        tol = np.linalg.norm(f2 - image) * rng.choice([1.0, 1.0 + 1e-15, 1.0 - 1e-15, 2.0])
        for args in [(f1, f2), (f1, f2, tol), (f1, image, 0.0), (f1, rng.random(3), 0.3)]:
            assert engine.are_equivalent(*args) is ref.are_equivalent(*args)


def test_site_symmetry_and_projections(engines):
    engine, ref = engines
    rng = np.random.default_rng(4)
    grad = rng.normal(size=3)
    hess = rng.normal(size=(3, 3))
    for f in sample(ref, rng, 2400):
        assert_same(engine.get_site_symmetry(f), ref.get_site_symmetry(f))
        assert_same(engine.project_gradient(f, grad), ref.project_gradient(f, grad))
        assert_same(engine.project_hessian(f, hess), ref.project_hessian(f, hess))
        assert_same(engine.project_to_manifold(f), ref.project_to_manifold(f))


POSITION_METHODS = [
    "get_all_equivalents",
    "get_intuitive_representative",
    "get_canonical_representative",
    "get_site_symmetry",
    "project_to_manifold",
]

ODD_POSITIONS = {
    "list": [0.1, -0.3, 1.7],
    "tuple of ints": (1, 0, 2),
    "list of ints": [0, 1, 2],
    "int array": np.array([0, 1, 3]),
    "float32 array": np.array([0.1, 0.2, 0.3], dtype=np.float32),
    "big-endian array": np.array([0.1, 0.2, 0.3], dtype=">f8"),
    "strided view": np.arange(9.0)[::3] / 7.0,
    "nan": np.array([np.nan, 0.1, 0.2]),
    "inf": np.array([np.inf, 0.1, 0.2]),
    "huge": np.array([1e300, 0.1, 0.2]),
    "large": np.array([2.0**40, 0.3, 0.25 - 2.0**40]),
    "larger": np.array([2.0**41 + 0.5, 0.3, 0.2]),
    "column": np.array([[0.1], [0.2], [0.3]]),
    "four components": np.array([0.1, 0.2, 0.3, 0.4]),
    "scalar": np.float64(0.5),
    "text": "abc",
    "matrix subclass": np.matrix([[0.1], [0.2], [0.3]]),
}


@pytest.mark.parametrize("position", list(ODD_POSITIONS))
def test_odd_positions(engines, position):
    engine, ref = engines
    f = ODD_POSITIONS[position]
    for method in POSITION_METHODS:
        assert_same_outcome(outcome(getattr(engine, method), f), outcome(getattr(ref, method), f))


@pytest.mark.parametrize(
    "f1, f2",
    [
        ([0.1, 0.2, 0.3], [1.1, -0.8, 0.3]),
        (np.array([0, 1, 2]), np.array([0.5, 0.5, 0.5])),
        (np.array([np.nan, 0.0, 0.0]), np.zeros(3)),
        (np.zeros(3), np.zeros(4)),
        (np.zeros(2), np.zeros(3)),
    ],
)
def test_are_equivalent_odd_positions(engines, f1, f2):
    engine, ref = engines
    assert_same_outcome(outcome(engine.are_equivalent, f1, f2), outcome(ref.are_equivalent, f1, f2))


@pytest.mark.parametrize(
    "value",
    [
        np.array([1, 2, 3]),
        np.array([1.0, 2.0, 3.0], dtype=np.float32),
        [1.0, 2.0, 3.0],
        np.ones(4),
        np.ones((3, 3)),
    ],
)
def test_projection_odd_values(engines, value):
    engine, ref = engines
    f = np.array([0.0, 0.0, 0.0])
    for method in ("project_gradient", "project_hessian"):
        assert_same_outcome(
            outcome(getattr(engine, method), f, value), outcome(getattr(ref, method), f, value)
        )


@pytest.mark.parametrize("symprec", [-0.01, 0.0, 0.3, float("nan"), float("inf")])
def test_symprec_values(engines, symprec):
    # Negative and non-finite tolerances go where numpy.allclose takes them:
    # exact agreement still counts, and an invalid atol warns.
    structure = engines[0].structure
    engine = quietly(SymmetryEngine, structure, symprec)
    ref = reference.ReferenceEngine(structure, symprec)
    f = np.array([0.25, 0.25, 0.0])
    assert_same_outcome(outcome(engine.get_site_symmetry, f), outcome(ref.get_site_symmetry, f))
