"""Fuzz target: MuonUltraRelax against the plain numpy relaxer.

The energy model is a periodic quadratic with fuzzed curvature (definite, indefinite, singular or
non-finite) and a fuzzed script of misbehaviour, one entry per call: a NaN or infinite
energy, gradient or Hessian, an exception, too few or too many results, wrong shapes,
text instead of numbers.  Lattices may be singular or non-finite, start positions NaN,
infinite, of the wrong length or not arrays, and the settings odd.  Both relaxers must
return the same position (to rounding: the symmetric eigenvalues are the one place where
the last bits may differ) with the same trust radius, or raise the same kind of error."""

import warnings

import atheris
import numpy as np

from tarvik.optimization import MuonUltraRelax

with atheris.instrument_imports():
    from fuzz_support import Finding, describe, double, main, outcome
    from reference.relax import ReferenceRelax

np.seterr(all="ignore")
warnings.simplefilter("ignore")

NAN = float("nan")
INF = float("inf")


def misbehaviour(kind, energy, gradient, hessian):
    """The energy model's answer for one call under one scripted fault."""
    if kind == "nan_energy":
        return NAN, gradient, hessian
    if kind == "inf_energy":
        return -INF, gradient, hessian
    if kind == "nan_gradient":
        return energy, np.full(3, NAN), hessian
    if kind == "inf_hessian":
        return energy, gradient, np.full((3, 3), INF)
    if kind == "nan_hessian":
        h = hessian.copy()
        h[1, 0] = NAN
        return energy, gradient, h
    if kind == "zero_hessian":
        return energy, gradient, np.zeros((3, 3))
    if kind == "raise":
        raise RuntimeError("energy model failed")
    if kind == "two":
        return energy, gradient
    if kind == "four":
        return energy, gradient, hessian, 0.0
    if kind == "none":
        return None
    if kind == "short_gradient":
        return energy, gradient[:2], hessian
    if kind == "flat_hessian":
        return energy, gradient, hessian.ravel()
    if kind == "wide_hessian":
        return energy, gradient, np.zeros((3, 4))
    if kind == "text_energy":
        return "1.0", gradient, hessian
    if kind == "list_values":
        return energy, gradient.tolist(), hessian.tolist()
    if kind == "int_values":
        return int(energy) if np.isfinite(energy) else 0, gradient.astype(int), hessian.astype(int)
    return energy, gradient, hessian


FAULTS = ["ok"] * 12 + [
    "nan_energy", "inf_energy", "nan_gradient", "inf_hessian", "nan_hessian", "zero_hessian",
    "raise", "two", "four", "none", "short_gradient", "flat_hessian", "wide_hessian",
    "text_energy", "list_values", "int_values"]


class EnergyModel:
    def __init__(self, lattice, curvature, minimum, script):
        self.lattice, self.curvature = lattice, curvature
        self.minimum, self.script = minimum, script
        self.calls = 0
        self.dtypes = []

    def __call__(self, f):
        kind = self.script[self.calls] if self.calls < len(self.script) else "ok"
        self.calls += 1
        self.dtypes.append(np.asarray(f).dtype)
        # Periodic (minimum image), so that a coordinate wrapped to 1.0 on one
        # side and to 0.0 on the other by a last-bit difference costs the same.
        d = np.asarray(f) - self.minimum
        x = (d - np.round(d)) @ self.lattice
        gradient = self.curvature @ x
        return misbehaviour(kind, 0.5 * x @ gradient, gradient, self.curvature.copy())


def singular_values(matrix):
    """Of a finite matrix; None where there is none to be had (LAPACK gives up)."""
    if not np.isfinite(matrix).all():
        return None
    try:
        return np.linalg.svd(matrix, compute_uv=False)
    except np.linalg.LinAlgError:
        return None


def tame_lattice(lattice):
    values = singular_values(lattice)
    return values is not None and values.min() > 1e-2 and values.max() < 1e6 * values.min()


def tame_hessian(hessian):
    """The matrix the relaxer solves with, for this Hessian, is well conditioned."""
    if singular_values(hessian) is None:
        return False
    try:
        smallest = np.linalg.eigvalsh(hessian).min()
    except np.linalg.LinAlgError:
        return False
    if smallest < 1e-6:
        hessian = hessian + (abs(smallest) + 0.1) * np.eye(3)
    values = singular_values(hessian)
    return values is not None and values.max() < 1e4 * values.min()


def projector(kind):
    if kind == 0:
        return None
    if kind == 1:
        return lambda f, g: g * 0.5
    if kind == 2:
        return lambda f, g: np.zeros(2)
    if kind == 3:
        def fail(f, g):
            raise KeyError("projector")
        return fail
    return 0


def matrix(fdp, base):
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind <= 2:
        return base + np.array([fdp.ConsumeFloatInRange(-1.0, 1.0) for _ in range(9)]).reshape(3, 3)
    if kind == 3:
        return np.zeros((3, 3))
    return np.array([double(fdp) for _ in range(9)]).reshape(3, 3)


def start(fdp):
    kind = fdp.ConsumeIntInRange(0, 8)
    values = [double(fdp) for _ in range(3)]
    if kind <= 3:
        return np.array(values)
    if kind == 4:
        return values
    if kind == 5:
        return np.array(values[:2])
    if kind == 6:
        return np.array(values, dtype=np.float32)
    if kind == 7:
        return np.array([int(v) if np.isfinite(v) and abs(v) < 1e9 else 0 for v in values])
    return tuple(values)


def setting(fdp, default):
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind <= 3:
        return default
    if kind == 4:
        return double(fdp)
    return fdp.PickValueInList(["0.1", None, True, 10**400])


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    lattice = matrix(fdp, np.diag([3.0, 4.0, 5.0]))
    curvature = matrix(fdp, np.diag([2.0, 3.0, 4.0]))
    if fdp.ConsumeBool():
        curvature = 0.5 * (curvature + curvature.T)
    minimum = np.array([fdp.ConsumeFloatInRange(0.0, 1.0) for _ in range(3)])
    script = [fdp.PickValueInList(FAULTS) for _ in range(fdp.ConsumeIntInRange(0, 12))]
    grad_kind, hess_kind = fdp.ConsumeIntInRange(0, 5), fdp.ConsumeIntInRange(0, 5)
    settings = dict(trust_radius=setting(fdp, 0.1), max_trust_radius=setting(fdp, 0.3),
                    force_tol=setting(fdp, 1e-4),
                    max_iter=fdp.PickValueInList([50, 50, 50, 3, 0, -1, 7.9, "5", True]))
    begin = start(fdp)
    repeat = fdp.ConsumeBool()

    def run(relaxer_type):
        model = EnergyModel(lattice, curvature, minimum, script)
        hess = projector(hess_kind)
        if hess_kind == 2:
            def hess(f, h):
                return h[:2]
        made = outcome(relaxer_type, model, lattice, projector(grad_kind), hess, **settings)
        if made[0] == "raised":
            return [made], None, []
        relaxer = made[1]
        results = [outcome(relaxer.relax, begin)]
        if repeat and results[0][0] == "ok":
            results.append(outcome(relaxer.relax, begin))
        return results, relaxer, model.dtypes

    mine, my_relaxer, my_dtypes = run(MuonUltraRelax)
    if hasattr(begin, "copy") and np.shape(begin) != (3,) and my_relaxer is not None:
        # Refused by design, even where no iteration would have read it.
        if mine[0][0] == "ok" or not isinstance(mine[0][1], ValueError):
            raise Finding(f"start {begin!r}: module {describe(mine[0])}")
        return
    theirs, their_relaxer, their_dtypes = run(ReferenceRelax)
    # The numpy loop hands on np.mod's array of the start until a step is taken
    # (a float32 start stays float32), float64 after that.
    start_dtype = np.mod(np.array(begin), 1.0).dtype
    if not set(my_dtypes) <= {start_dtype, np.dtype(np.float64)}:
        raise Finding(f"the model saw {set(my_dtypes)} from a {start_dtype} start")
    # Through a nearly singular lattice a last-bit difference of the eigenvalues
    # (the one place where LAPACK's order is not reproduced) moves the fractional
    # step by whole cells.  From there on the two runs see other values, take other
    # decisions and meet the scripted faults at other points, so only the form of
    # the module's own outcome is checked.
    # Likewise where the eigenvalue shift |min_eg| + 0.1 cancels a large diagonal
    # entry: the last bit of min_eg then decides the size or even the sign of the pivot.
    # And in a cell far smaller than the trust radius a step spans thousands of cells,
    # of which np.mod keeps only the fraction: the step's last-bit differences come
    # out magnified by the cell count and grow further from step to step.
    # And the solve itself: LAPACK's blocked elimination and the module's 3x3 one
    # agree to the regularised Hessian's condition number times the rounding unit.
    hessians = [curvature] + ([curvature.astype(int)] if "int_values" in script else [])
    exact = tame_lattice(lattice) and all(tame_hessian(h) for h in hessians)
    if (my_relaxer is None) != (their_relaxer is None):
        raise Finding(f"construction: module {describe(mine[0])}; numpy {describe(theirs[0])}")
    if not exact and my_relaxer is not None:
        for m in mine:
            got = np.asarray(m[1])
            if m[0] == "ok" and (got.shape != (3,) or got.dtype not in (start_dtype, np.float64)):
                raise Finding(f"result {got!r} is not a float array of shape (3,)")
        return
    if my_relaxer is not None and my_dtypes != their_dtypes:
        raise Finding(f"the model saw {my_dtypes}; in the numpy loop {their_dtypes}")
    for m, t in zip(mine, theirs, strict=True):
        if m[0] != t[0]:
            raise Finding(f"module {describe(m)}; numpy {describe(t)}")
        if m[0] == "raised":
            if not issubclass(type(m[1]), type(t[1])) and type(m[1]) is not type(t[1]):
                raise Finding(f"module {describe(m)}; numpy {describe(t)}")
            continue
        got, expected = np.asarray(m[1]), np.asarray(t[1])
        if got.shape != (3,) or got.dtype != expected.dtype:
            raise Finding(f"result {got!r}; numpy {expected!r}")
        # Positions compare modulo the cell: a last-bit difference may put one
        # coordinate just below 1.0 (or at exactly 1.0) and the other at 0.0.
        same_nans = (np.isnan(got) == np.isnan(expected)).all()
        apart = np.where(np.isnan(got) | np.isnan(expected), 0.0, got - expected)
        apart -= np.round(apart)
        if exact and not (same_nans and np.allclose(apart, 0.0, atol=1e-9)):
            raise Finding(f"module {got!r}; numpy {expected!r}")
    if exact and my_relaxer is not None and not np.isclose(my_relaxer.delta, their_relaxer.delta,
                                                 rtol=1e-12, equal_nan=True):
        raise Finding(f"trust radius {my_relaxer.delta!r}; numpy {their_relaxer.delta!r}")


if __name__ == "__main__":
    main(test_one_input)
