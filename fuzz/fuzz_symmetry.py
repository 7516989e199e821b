"""Fuzz target: SymmetryEngine against the plain numpy engine of reference/symmetry.py.

Cells are the reference crystals or cells made from the fuzzer's bytes (singular,
non-finite or degenerate lattices, NaN or infinite atom positions, atoms on top of each
other, odd atomic numbers), which the engine must refuse before spglib crashes on them;
positions, gradients and Hessians take NaN, infinities, huge values, integer arrays, lists
and wrong shapes.  Every method must give the reference's answer bit for bit (NaN equal
to NaN) or raise the same kind of error; an absurd grid must be refused at once."""

import warnings
from types import SimpleNamespace

import atheris
import numpy as np
import pymatgen.core  # noqa: F401 - imported ahead of the instrumented block, so left alone
import spglib  # noqa: F401

from tarvik.symmetry import SymmetryEngine

with atheris.instrument_imports():
    from fuzz_support import Finding, describe, double, main, outcome
    from reference.symmetry import CRYSTALS, ReferenceEngine

np.seterr(all="ignore")
warnings.simplefilter("ignore")

STRUCTURES = [build() for build in CRYSTALS.values()]


def same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and a.dtype == b.dtype and (
            a.tobytes() == b.tobytes() or np.array_equal(a, b, equal_nan=True))
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(map(same, a, b))
    return type(a) is type(b) and (a == b or (a != a and b != b))


def cell(fdp):
    if fdp.ConsumeIntInRange(0, 3):
        return fdp.PickValueInList(STRUCTURES)
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        lattice = np.diag([3.0, 4.0, 5.0]) + np.array(
            [fdp.ConsumeFloatInRange(-1.0, 1.0) for _ in range(9)]).reshape(3, 3)
    elif kind == 1:
        lattice = np.array([[1.0, 0.0, 0.0], [2.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    elif kind == 2:
        lattice = np.eye(3) * fdp.PickValueInList([1e-300, 1e300, 4.0])
        lattice[2, 2] = fdp.PickValueInList([lattice[2, 2], 1e-5, 1e-9])
    else:
        lattice = np.array([double(fdp) for _ in range(9)]).reshape(3, 3)
    atoms = fdp.ConsumeIntInRange(0, 4)
    positions = np.array([[fdp.PickValueInList([0.0, 0.5, 0.25, 0.75]) if fdp.ConsumeBool()
                           else fdp.ConsumeFloatInRange(-1.0, 2.0) for _ in range(3)]
                          for _ in range(atoms)]).reshape(atoms, 3)
    numbers = [fdp.ConsumeIntInRange(1, 3) for _ in range(atoms)]
    if atoms and fdp.ConsumeIntInRange(0, 7) == 0:
        positions[fdp.ConsumeIntInRange(0, atoms - 1)] = fdp.PickValueInList(
            [float("nan"), float("inf"), -float("inf"), 1e300, -1e300])
    return SimpleNamespace(lattice=SimpleNamespace(matrix=lattice), frac_coords=positions,
                           atomic_numbers=numbers)


def position(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    values = [double(fdp) if fdp.ConsumeIntInRange(0, 3) == 0 else
              fdp.PickValueInList([0.0, 0.5, 0.25, 0.75, 1 / 3, 0.1, -0.25, 1.5])
              + fdp.PickValueInList([0.0, 0.0, 1e-5, -1e-5, 0.004, 0.02, 0.15])
              for _ in range(3)]
    if kind <= 6:
        return np.array(values)
    if kind == 7:
        return np.array([int(v) if np.isfinite(v) and abs(v) < 1e9 else 0 for v in values])
    if kind == 8:
        return values
    return np.array(values[: fdp.ConsumeIntInRange(0, 2)])


def derivative(fdp, shape):
    kind = fdp.ConsumeIntInRange(0, 6)
    values = np.array([double(fdp) for _ in range(int(np.prod(shape)))]).reshape(shape)
    if kind <= 4:
        return values
    if kind == 5:
        return values.astype(int) if np.isfinite(values).all() and (abs(values) < 1e9).all() \
            else values.astype(np.float32)
    return values.ravel()[:2]


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    structure = cell(fdp)
    symprec = fdp.PickValueInList([0.01, 0.01, 0.0, -0.01, 0.3, float("nan")])
    mine = outcome(SymmetryEngine, structure, symprec)
    finite_lattice = np.isfinite(structure.lattice.matrix).all()
    if not (finite_lattice and np.isfinite(structure.frac_coords).all()):
        # spglib crashes the process on such a cell: the engine must refuse it
        # (a singular lattice is refused earlier, by the inversion).
        if mine[0] == "ok" or not isinstance(mine[1], (ValueError, np.linalg.LinAlgError)):
            raise Finding(f"non-finite cell: module {describe(mine)}")
        return
    theirs = outcome(ReferenceEngine, structure, symprec)
    if mine[0] != theirs[0] or (mine[0] == "raised" and type(mine[1]) is not type(theirs[1])):
        raise Finding(f"construction: module {describe(mine)}; numpy {describe(theirs)}")
    if mine[0] == "raised":
        if "'NoneType'" in str(theirs[1]) and not str(mine[1]).startswith(
                "spglib found no space group for this structure: "):
            raise Finding(f"no dataset without its cause: module {describe(mine)}")
        return
    engine, reference = mine[1], theirs[1]
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        method = fdp.PickValueInList([
            "get_all_equivalents", "get_intuitive_representative", "get_canonical_representative",
            "are_equivalent", "get_site_symmetry", "project_gradient", "project_hessian",
            "project_to_manifold", "get_interstitial_candidates"])
        if method == "get_interstitial_candidates":
            grid_res = fdp.PickValueInList([0, 1, 2, 3, -1, 2.7, 217, 10**9, 10**30])
            got = outcome(engine.get_interstitial_candidates, grid_res)
            if not isinstance(grid_res, int) or grid_res < 200:
                expected = outcome(reference.get_interstitial_candidates, int(grid_res))
            elif got[0] == "ok" or not isinstance(got[1], ValueError):
                raise Finding(f"grid_res {grid_res}: {describe(got)}")
            else:
                continue
        else:
            args = [position(fdp)]
            if method == "are_equivalent":
                args += [position(fdp), fdp.PickValueInList([0.05, 0.0, 1e-12, 2.0])]
            elif method == "project_gradient":
                args.append(derivative(fdp, (3,)))
            elif method == "project_hessian":
                args.append(derivative(fdp, (3, 3)))
            got = outcome(getattr(engine, method), *args)
            expected = outcome(getattr(reference, method), *args)
        if got[0] != expected[0]:
            raise Finding(f"{method}: module {describe(got)}; numpy {describe(expected)}")
        if got[0] == "raised":
            if not isinstance(got[1], type(expected[1])):
                raise Finding(f"{method}: module {describe(got)}; numpy {describe(expected)}")
        elif not same(got[1], expected[1]):
            raise Finding(f"{method}: module {describe(got)}; numpy {describe(expected)}")


if __name__ == "__main__":
    main(test_one_input)
