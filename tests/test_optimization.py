import inspect

import numpy as np
import pytest

import tarvik.optimization as optimization
from reference.relax import ReferenceRelax, cosine_landscape
from tarvik.optimization import MuonUltraRelax


class Recorder:
    """Wraps an energy model; logs every position and the trust radius seen."""

    def __init__(self, model):
        self.model = model
        self.relaxer = None
        self.positions = []
        self.deltas = []

    def __call__(self, f):
        assert type(f) is np.ndarray and f.dtype == np.float64 and f.shape == (3,)
        self.positions.append(f.copy())
        self.deltas.append(self.relaxer.delta)
        return self.model(f)


def run(cls, model, lattice, start, capsys, calls=1, **kwargs):
    recorder = Recorder(model)
    relaxer = cls(recorder, lattice, **kwargs)
    recorder.relaxer = relaxer
    results = [relaxer.relax(start) for _ in range(calls)]
    return results, recorder, relaxer.delta, capsys.readouterr().out.splitlines()


def assert_same_run(model, lattice, start, capsys, **kwargs):
    ours = run(MuonUltraRelax, model, lattice, start, capsys, **kwargs)
    reference = run(ReferenceRelax, model, lattice, start, capsys, **kwargs)
    (results, rec, delta, lines), (ref_results, ref_rec, ref_delta, ref_lines) = ours, reference
    assert len(rec.positions) == len(ref_rec.positions)
    np.testing.assert_allclose(rec.positions, ref_rec.positions, rtol=0, atol=1e-12)
    assert rec.deltas == ref_rec.deltas and delta == ref_delta
    np.testing.assert_allclose(results, ref_results, rtol=0, atol=1e-12)
    # The iteration counts agree; the printed |F| may be rounding noise at the minimum.
    assert [line.split("|F|=")[0] for line in lines] == [line.split("|F|=")[0] for line in ref_lines]
    return ours


# Energy models in Cartesian position x = f @ lattice, with gradient and Hessian.

def random_lattice(rng):
    return np.diag(rng.uniform(3.0, 6.0, 3)) + rng.uniform(-0.8, 0.8, (3, 3))


def quadratic(K, x0, lattice):
    def model(f):
        d = f @ lattice - x0
        return 0.5 * d @ K @ d, K @ d, K
    return model


def quartic(lattice, rng):
    x0 = rng.uniform(0, 1, 3) @ lattice
    c = rng.uniform(0.2, 2.0, 3)
    B = rng.normal(size=(3, 3))
    B = 0.3 * (B + B.T)

    def model(f):
        d = f @ lattice - x0
        E = float(c @ d**4 + d @ B @ d)
        return E, 4 * c * d**3 + 2 * B @ d, np.diag(12 * c * d**2) + 2 * B
    return model


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("family", ["spd", "indefinite", "cosine", "quartic"])
def test_trajectory_matches_numpy_loop(family, seed, capsys):
    rng = np.random.default_rng([seed, len(family)])
    lattice = random_lattice(rng)
    if family == "cosine":
        model = cosine_landscape(lattice, rng)
    elif family == "quartic":
        model = quartic(lattice, rng)
    else:
        Q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
        eig = rng.uniform(0.5, 5.0, 3)
        if family == "indefinite":
            eig[0] = -rng.uniform(0.1, 3.0)
        model = quadratic(Q @ np.diag(eig) @ Q.T, rng.uniform(0, 1, 3) @ lattice, lattice)
    start = rng.uniform(-1.5, 1.5, 3)
    assert_same_run(model, lattice, start, capsys, calls=2, max_iter=40)


def test_asymmetric_hessian_eigenvalues_from_lower_triangle_solve_from_whole(capsys):
    # The lower triangle is indefinite, the whole matrix would not shift.
    H = np.array([[1.0, 5.0, 0.3], [-3.0, 1.0, 0.2], [0.1, 0.4, 2.0]])
    F = np.array([0.02, -0.01, 0.03])
    assert_same_run(lambda f: (f @ F, F, H), np.eye(3), np.array([0.4, 0.4, 0.4]), capsys,
                    max_iter=3)


# Scripted models: constant gradient and Hessian, an energy chosen per call.

def scripted(F, H, energies):
    energies = iter(energies)
    return lambda f: (next(energies), F, H)


def first_step(F, H, lattice=np.eye(3), start=(0.5, 0.5, 0.5), **kwargs):
    rec = Recorder(scripted(F, H, [0.0, -1.0]))
    rec.relaxer = MuonUltraRelax(rec, lattice, max_iter=1, **kwargs)
    rec.relaxer.relax(np.array(start))
    return (rec.positions[1] - rec.positions[0]) @ lattice


@pytest.mark.parametrize("eigenvalues, shift", [
    ((-2.0, 1.0, 3.0), 2.1),
    ((5e-7, 1.0, 3.0), 5e-7 + 0.1),
    ((1e-6, 1.0, 3.0), 0.0),
    ((0.0, 0.0, 0.0), 0.1),
])
def test_hessian_regularisation(eigenvalues, shift):
    H = np.diag(eigenvalues)
    F = np.array([1e-8, -2e-3, 3e-3])
    expected = np.linalg.solve(H + shift * np.eye(3), -F)
    # Steps are read back from positions near 0.5, exact to about 1e-16.
    np.testing.assert_allclose(first_step(F, H), expected, rtol=1e-12, atol=1e-15)


def test_regularisation_of_a_rotated_hessian_matches_numpy():
    rng = np.random.default_rng(7)
    Q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    H = Q @ np.diag([-2.0, 1.0, 3.0]) @ Q.T
    F = np.array([1e-3, -2e-3, 3e-3])
    expected = np.linalg.solve(H + (abs(np.linalg.eigvalsh(H)[0]) + 0.1) * np.eye(3), -F)
    np.testing.assert_allclose(first_step(F, H), expected, rtol=1e-12)


def test_long_newton_step_is_cut_to_the_trust_radius():
    F = np.array([3.0, -4.0, 0.0])
    step = first_step(F, np.eye(3), trust_radius=0.2)
    np.testing.assert_allclose(step, [-0.12, 0.16, 0.0], rtol=1e-12)


@pytest.mark.parametrize("H", [
    np.diag([np.nan, 1.0, 1.0]),
    np.full((3, 3), np.inf),
    np.array([[1.0, 2.0, 0.0], [0.5, 1.0, 0.0], [0.0, 0.0, 1.0]]),  # singular, not shifted
], ids=["nan", "inf", "singular"])
def test_steepest_descent_when_newton_step_fails(H):
    F = np.array([0.3, 0.0, -0.4])
    step = first_step(F, H, trust_radius=0.05)
    np.testing.assert_allclose(step, -F * (0.05 / (0.5 + 1e-12)), rtol=1e-12)


def test_step_across_a_cell_face_wraps():
    F = np.array([-0.1, 0.0, 0.0])
    rec = Recorder(scripted(F, np.eye(3), [0.0, -1.0]))
    rec.relaxer = MuonUltraRelax(rec, np.eye(3), max_iter=1)
    result = rec.relaxer.relax(np.array([0.95, 0.5, 0.5]))
    np.testing.assert_allclose(result, [0.05, 0.5, 0.5], atol=1e-15)
    assert result[0] == np.mod(0.95 + 0.1, 1.0)


# Trust radius and acceptance: the Newton step (128, 64, 64) on a quadratic predicts
# exactly -24576, large enough to absorb the 1e-12 guard; the trial energy sets rho.

@pytest.mark.parametrize("rho, delta_after, moved", [
    (1.0, 512.0, True),
    (0.76, 512.0, True),
    (0.75, 256.0, True),
    (0.5, 256.0, True),
    (0.25, 256.0, True),
    (0.2, 128.0, True),
    (1e-9, 128.0, True),
    (0.0, 128.0, False),
    (-3.0, 128.0, False),
])
def test_trust_radius_update_and_acceptance(rho, delta_after, moved, capsys):
    H = 2 * np.eye(3)
    results = iter([(0.0, np.array([-256.0, -128.0, -128.0]), H), (rho * -24576.0, None, None),
                    (0.0, np.zeros(3), H)])
    rec = Recorder(lambda f: next(results))
    rec.relaxer = MuonUltraRelax(rec, 1024 * np.eye(3), trust_radius=256, max_trust_radius=512)
    result = rec.relaxer.relax(np.array([0.5, 0.5, 0.5]))
    assert rec.relaxer.delta == delta_after
    trial = [0.625, 0.5625, 0.5625]
    np.testing.assert_array_equal(rec.positions[1], trial)
    np.testing.assert_array_equal(result, rec.positions[2])
    np.testing.assert_array_equal(result, trial if moved else [0.5, 0.5, 0.5])
    assert capsys.readouterr().out == "[UltraRelax] Converged in 1 iterations. |F|=0.00e+00\n"


def test_immediate_convergence_returns_wrapped_start(capsys):
    rec = Recorder(lambda f: (0.0, np.array([3.2e-5, 0.0, 0.0]), np.eye(3)))
    rec.relaxer = MuonUltraRelax(rec, np.eye(3) * 4)
    result = rec.relaxer.relax(np.array([1.25, -0.5, 0.0]))
    np.testing.assert_array_equal(result, [0.25, 0.5, 0.0])
    assert len(rec.positions) == 1
    assert capsys.readouterr().out == "[UltraRelax] Converged in 0 iterations. |F|=3.20e-05\n"


def test_quadratic_minimum_within_reach_converges_after_one_iteration(capsys):
    lattice = np.array([[4.0, 0.0, 0.0], [1.0, 5.0, 0.0], [0.0, 0.5, 6.0]])
    K = np.array([[2.0, 0.3, 0.0], [0.3, 1.0, 0.1], [0.0, 0.1, 3.0]])
    x0 = np.array([0.3, 0.4, 0.5]) @ lattice
    start = np.array([0.31, 0.395, 0.505])
    (result,), rec, delta, lines = run(MuonUltraRelax, quadratic(K, x0, lattice), lattice,
                                       start, capsys)
    np.testing.assert_allclose(result, [0.3, 0.4, 0.5], atol=1e-14)
    assert delta == 0.2 and len(rec.positions) == 3
    assert len(lines) == 1 and lines[0].startswith("[UltraRelax] Converged in 1 iterations. |F|=")
    f_norm = np.linalg.norm(quadratic(K, x0, lattice)(result)[1])
    assert lines[0].endswith("|F|=" + format(f_norm, ".2e"))


def test_radius_growth_is_capped_at_max_delta():
    model = scripted(np.array([-0.01, 0, 0]), np.eye(3), [0.0, -1.0])
    relaxer = MuonUltraRelax(model, np.eye(3), trust_radius=0.2, max_trust_radius=0.3,
                             max_iter=1)
    relaxer.relax(np.zeros(3))
    assert relaxer.delta == 0.3


def test_rising_energy_exhausts_the_trust_radius(capsys):
    calls = []

    def model(f):
        calls.append(f.copy())
        return float(len(calls)), np.array([1.0, 0.0, 0.0]), np.eye(3)

    relaxer = MuonUltraRelax(model, np.eye(3))
    result = relaxer.relax(np.array([0.5, 0.5, 0.5]))
    np.testing.assert_array_equal(result, [0.5, 0.5, 0.5])
    assert relaxer.delta == 0.1 * 0.5**17
    assert len(calls) == 2 * 17
    np.testing.assert_array_equal(calls[::2], [[0.5, 0.5, 0.5]] * 17)
    assert capsys.readouterr().out == "[UltraRelax] Trust radius exhausted at it 16.\n"


def test_trust_radius_carries_over_and_can_be_set():
    rng = np.random.default_rng(11)
    lattice = random_lattice(rng)
    model = cosine_landscape(lattice, rng)
    relaxer = MuonUltraRelax(model, lattice, trust_radius=0.05)
    reference = ReferenceRelax(model, lattice, trust_radius=0.05)
    for start in rng.uniform(0, 1, (3, 3)):
        np.testing.assert_allclose(relaxer.relax(start), reference.relax(start), atol=1e-12)
        assert relaxer.delta == reference.delta
    relaxer.delta = reference.delta = 0.01
    np.testing.assert_allclose(relaxer.relax(start), reference.relax(start), atol=1e-12)
    assert type(relaxer.delta) is float and relaxer.delta == reference.delta


def test_trust_radius_is_kept_when_the_energy_model_fails():
    F, H = np.array([-1.0, 0.0, 0.0]), 4 * np.eye(3)
    energies = iter([0.0, -0.125])

    def model(f):
        return next(energies), F, H  # StopIteration on the third call

    relaxer = MuonUltraRelax(model, np.eye(3), trust_radius=0.5, max_trust_radius=1.0)
    with pytest.raises(StopIteration):
        relaxer.relax(np.zeros(3))
    assert relaxer.delta == 1.0


@pytest.mark.parametrize("max_iter", [0, -3])
def test_no_iterations_returns_wrapped_start(max_iter, capsys):
    def model(f):
        raise AssertionError("not called")

    result = MuonUltraRelax(model, np.eye(3), max_iter=max_iter).relax([1.5, -0.25, 2.0])
    assert type(result) is np.ndarray
    np.testing.assert_array_equal(result, [0.5, 0.75, 0.0])
    assert capsys.readouterr().out == ""


# The start's dtype as the numpy loop hands it on: np.mod(start, 1.0) keeps float32, makes
# float64 of integers, lists and tuples (a tuple has no copy() and is refused by both).
START_FORMS = {
    "float32": lambda v: np.array(v, dtype=np.float32),
    "float16": lambda v: np.array(v, dtype=np.float16),
    "int": lambda v: np.array(v, dtype=int) * 2,
    "uint8": lambda v: np.array(v, dtype=np.uint8),
    "list": list,
    "tuple": tuple,
}
# (max_iter, gradient norm): no iteration, converged at once, steps taken.
RUNS = {"no iteration": (0, 1.0), "converged at once": (5, 0.0), "steps": (5, 1.0)}


def dtype_trail(relaxer_type, start, max_iter, gradient_scale, capsys):
    seen = []

    def model(f):
        seen.append(np.asarray(f).dtype.name)
        d = np.asarray(f, dtype=float) - 0.3
        return 0.5 * d @ d, gradient_scale * d, np.eye(3)

    try:
        result = relaxer_type(model, np.eye(3) * 2.0, max_iter=max_iter).relax(start)
        outcome = (type(result).__name__, result.dtype.name, np.asarray(result, float).tolist())
    except Exception as error:
        outcome = (type(error).__name__, str(error))
    capsys.readouterr()
    return seen, outcome


@pytest.mark.parametrize("run", RUNS)
@pytest.mark.parametrize("form", START_FORMS)
def test_start_dtype_follows_the_numpy_loop(form, run, capsys):
    start = START_FORMS[form]([1.0, 0.0, 1.0]) if form == "uint8" else START_FORMS[form]([1.25, -0.5, 0.875])
    mine = dtype_trail(MuonUltraRelax, start, *RUNS[run], capsys)
    reference = dtype_trail(ReferenceRelax, start, *RUNS[run], capsys)
    assert mine == reference


# Callables and the values they return.

def test_projectors_are_called_positionally_once_per_iteration():
    log = []
    K = np.diag([1.0, 2.0, 3.0])

    def model(f):
        log.append(("E", f))
        d = f - 0.3
        return 0.5 * d @ K @ d, K @ d, K

    def project_grad(f, F):
        log.append(("g", f))
        return [F[0], F[1], 0.0]

    def project_hess(f, H):
        log.append(("h", f))
        return H.tolist()

    result = MuonUltraRelax(model, np.eye(3), project_grad, project_hess).relax(
        np.array([0.35, 0.25, 0.9]))
    np.testing.assert_allclose(result, [0.3, 0.3, 0.9], atol=1e-15)
    assert [kind for kind, _ in log] == ["E", "g", "h", "E"] + ["E", "g", "h"]
    assert log[0][1] is log[1][1] is log[2][1]


@pytest.mark.parametrize("off", [None, 0, "", []])
def test_falsy_projector_is_not_used(off):
    model = scripted(np.array([1e-3, 0, 0]), np.eye(3), [0.0, -1.0])
    relaxer = MuonUltraRelax(model, np.eye(3), project_grad=off, project_hess=off, max_iter=1)
    np.testing.assert_allclose(relaxer.relax(np.full(3, 0.5)), [0.499, 0.5, 0.5], atol=1e-15)


@pytest.mark.parametrize("convert", [
    list, tuple, lambda a: a.astype(np.float32).astype(object), lambda a: (a * 4).astype(int),
])
def test_gradient_and_hessian_may_be_any_array_like(convert):
    F, H = np.array([0.25, -0.5, 0.75]), np.diag([4.0, 8.0, 16.0])
    if convert is list or convert is tuple:
        H_in = convert(convert(row) for row in H)
    else:
        H_in = convert(H)
    expected = first_step(np.asarray(convert(F), float), np.asarray(H_in, float))
    np.testing.assert_array_equal(first_step(convert(F), H_in), expected)


@pytest.mark.parametrize("make_result", [
    lambda: (1.0, np.zeros(3)),
    lambda: (1.0, np.zeros(3), np.eye(3), None),
    lambda: [1.0],
    lambda: iter([1.0, np.zeros(3), np.eye(3), 4]),
    lambda: 3.5,
    lambda: None,
])
def test_wrong_result_raises_the_unpacking_error(make_result):
    with pytest.raises((ValueError, TypeError)) as python:
        E, F, H = make_result()
    relaxer = MuonUltraRelax(lambda f: make_result(), np.eye(3))
    with pytest.raises(python.type) as ours:
        relaxer.relax(np.zeros(3))
    assert str(ours.value) == str(python.value)


@pytest.mark.parametrize("where", ["compute_all", "project_grad", "project_hess"])
def test_exceptions_of_callables_pass_through(where):
    error = KeyError("boom")
    callables = {
        "compute_all": lambda f: (0.0, np.ones(3), np.eye(3)),
        "project_grad": lambda f, F: F,
        "project_hess": lambda f, H: H,
    }

    def fail(*args):
        raise error

    callables[where] = fail
    relaxer = MuonUltraRelax(callables["compute_all"], np.eye(3), callables["project_grad"],
                             callables["project_hess"])
    with pytest.raises(KeyError) as info:
        relaxer.relax(np.zeros(3))
    assert info.value is error


@pytest.mark.parametrize("F, H, message", [
    (np.ones(2), np.eye(3), r"gradient has shape \(2,\), expected \(3,\)"),
    (np.ones((3, 1)), np.eye(3), r"gradient has shape \(3, 1\), expected \(3,\)"),
    (np.ones(3), np.eye(2), r"Hessian has shape \(2, 2\), expected \(3, 3\)"),
])
def test_misshapen_gradient_or_hessian(F, H, message):
    relaxer = MuonUltraRelax(lambda f: (0.0, F, H), np.eye(3))
    with pytest.raises(ValueError, match=message):
        relaxer.relax(np.zeros(3))


def test_misshapen_values_are_not_read_once_converged():
    relaxer = MuonUltraRelax(lambda f: (0.0, np.zeros((3, 1)), None), np.eye(3))
    np.testing.assert_array_equal(relaxer.relax(np.zeros(3)), np.zeros(3))


@pytest.mark.parametrize("start, error, message", [
    ((0.1, 0.2, 0.3), AttributeError, "'tuple' object has no attribute 'copy'"),
    (np.zeros(2), ValueError, r"initial_frac has shape \(2,\), expected \(3,\)"),
    (np.zeros((1, 3)), ValueError, r"initial_frac has shape \(1, 3\), expected \(3,\)"),
])
def test_unusable_start(start, error, message):
    with pytest.raises(error, match=message):
        MuonUltraRelax(lambda f: None, np.eye(3)).relax(start)


# The constructor and the Python surface.

def test_constructor_converts_and_stores_in_order():
    lattice = [[2.0, 0.0, 0.0], [0.0, 4.0, 0.0], [1.0, 0.0, 8.0]]
    model, grad, hess = (lambda f: None), (lambda f, g: g), (lambda f, h: h)
    relaxer = MuonUltraRelax(model, lattice, grad, hess, 1, max_trust_radius=np.float32(0.5),
                             force_tol=np.float64(1e-3), max_iter=7.9)
    assert list(vars(relaxer)) == ["compute_all", "lat", "inv_lat", "project_grad",
                                   "project_hess", "delta", "max_delta", "force_tol", "max_iter"]
    assert relaxer.compute_all is model and relaxer.lat is lattice
    assert relaxer.project_grad is grad and relaxer.project_hess is hess
    np.testing.assert_array_equal(relaxer.inv_lat, np.linalg.inv(lattice))
    assert [(type(v), v) for v in (relaxer.delta, relaxer.max_delta, relaxer.force_tol)] == [
        (float, 1.0), (float, float(np.float32(0.5))), (float, 1e-3)]
    assert type(relaxer.max_iter) is int and relaxer.max_iter == 7
    defaults = MuonUltraRelax(model, np.eye(3))
    assert (defaults.delta, defaults.max_delta, defaults.force_tol, defaults.max_iter) == (
        0.1, 0.3, 1e-4, 50)
    assert defaults.project_grad is None and defaults.project_hess is None


@pytest.mark.parametrize("kwargs, error, message", [
    ({"max_iter": "5"}, TypeError,
     "Argument 'max_iter' has incorrect type (expected int, got str)"),
    ({"max_iter": None}, TypeError,
     "Argument 'max_iter' has incorrect type (expected int, got NoneType)"),
    ({"trust_radius": "0.1"}, TypeError, "must be real number, not str"),
    ({"force_tol": None}, TypeError, "must be real number, not NoneType"),
    ({"lattice_mat": np.ones((3, 3))}, np.linalg.LinAlgError, "Singular matrix"),
])
def test_constructor_errors(kwargs, error, message):
    kwargs = {"compute_all": None, "lattice_mat": np.eye(3)} | kwargs
    with pytest.raises(error) as info:
        MuonUltraRelax(**kwargs)
    assert str(info.value) == message


def test_module_and_class_surface():
    import typing
    assert optimization.np is np
    assert (optimization.Callable, optimization.Tuple, optimization.Optional) == (
        typing.Callable, typing.Tuple, typing.Optional)
    assert MuonUltraRelax.__bases__ == (object,)
    assert MuonUltraRelax.__module__ == "tarvik.optimization"
    assert MuonUltraRelax.__doc__ == (
        "\n    Second-order Trust-Region Newton-Raphson Optimizer (Section 6.1).\n"
        "    Guarantees sub-0.01 A precision using analytic Hessians.\n    ")
    assert inspect.cleandoc(MuonUltraRelax.relax.__doc__) == (
        "Execute MuonUltraRelax NR step.\nInput: initial fractional coordinates.\n"
        "Output: optimized fractional coordinates.")
    projector = "Optional[Callable[[np.ndarray, np.ndarray], np.ndarray]]"
    assert MuonUltraRelax.__init__.__annotations__ == {
        "compute_all": "Callable[[np.ndarray], Tuple[float, np.ndarray, np.ndarray]]",
        "lattice_mat": "np.ndarray", "project_grad": projector, "project_hess": projector,
        "trust_radius": "float", "max_trust_radius": "float", "force_tol": "float",
        "max_iter": "int"}
    assert str(inspect.signature(MuonUltraRelax.relax)) == (
        "(self, initial_frac: 'np.ndarray') -> 'np.ndarray'")
    assert [p.default for p in inspect.signature(MuonUltraRelax).parameters.values()][2:] == [
        None, None, 0.1, 0.3, 1e-4, 50]
