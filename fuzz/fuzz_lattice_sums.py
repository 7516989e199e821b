"""Fuzz target: `nuclear_sums` and `dipolar_sums` against the numpy sums of
reference/lattice_sums.py.

Lattices from tame to nearly flat, singular and non-finite; positions far
outside the cell; radii unsorted, negative, tiny and huge; misshapen arrays and
text. Bad input must be refused with ValueError or TypeError; accepted input
must give the numpy sums wherever numpy can do them in reasonable time."""

import atheris
import numpy as np

from tarvik.lattice_sums import dipolar_sums, nuclear_sums

with atheris.instrument_imports():
    from reference import lattice_sums as reference
    from fuzz_support import Finding, double, main, outcome

# Above this many candidate images the numpy sum is too slow for a fuzz iteration.
MAX_IMAGES = 200000


def array(fdp, shape):
    if fdp.ConsumeIntInRange(0, 30) == 0:
        return fdp.PickValueInList(["text", None, [1.0, 2.0], np.zeros((2, 2)), np.array(["a", "b", "c"])])
    tame = fdp.ConsumeBool()
    values = [fdp.ConsumeFloatInRange(-6.0, 6.0) if tame else double(fdp) for _ in range(int(np.prod(shape)))]
    return np.array(values).reshape(shape)


def lattice(fdp):
    if fdp.ConsumeBool():
        noise = [fdp.ConsumeFloatInRange(-0.5, 0.5) for _ in range(9)]
        return np.diag([fdp.ConsumeFloatInRange(0.5, 8.0) for _ in range(3)]) + np.reshape(noise, (3, 3))
    return array(fdp, (3, 3))


def radii(fdp):
    count = fdp.ConsumeIntInRange(0, 4)
    if fdp.ConsumeBool():
        return np.sort([fdp.ConsumeFloatInRange(0.1, 12.0) for _ in range(count)])
    return np.array([double(fdp) for _ in range(count)])


def images(lat, count, largest):
    """How many images the numpy sum walks through: its box of cells times the atoms."""
    spacing = abs(np.linalg.det(lat)) / np.linalg.norm(np.cross(lat[[1, 2, 0]], lat[[2, 0, 1]]), axis=1)
    with np.errstate(divide="ignore", over="ignore"):
        return count * float(np.prod(2 * (largest / spacing + 2) + 1))


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    n = fdp.ConsumeIntInRange(0, 3)
    lat, positions, centre, rs = lattice(fdp), array(fdp, (n, 3)), array(fdp, (3,)), radii(fdp)
    nuclear = fdp.ConsumeBool()
    if nuclear:
        weights = array(fdp, (n,))
        args = (lat, positions, weights, centre, rs)
        mine = outcome(nuclear_sums, *args)
    else:
        re, im, k = array(fdp, (n, 3)), array(fdp, (n, 3)), array(fdp, (3,))
        args = (lat, positions, re, im, k, centre, rs)
        mine = outcome(dipolar_sums, *args)
    if mine[0] == "raised":
        if not isinstance(mine[1], (ValueError, TypeError)):
            raise Finding(f"{args!r:.2000}: raised {type(mine[1]).__name__}: {mine[1]}")
        return
    if n == 0:
        if any(np.any(np.asarray(g) != 0) for g in (mine[1] if nuclear else (mine[1],))):
            raise Finding(f"{args!r:.2000}: no atoms, yet non-zero sums")
        return
    if not images(lat, n, rs[-1]) <= MAX_IMAGES:
        return
    # Weights or moments near the top of the double range overflow in either order of summation.
    if max(float(np.max(np.abs(a), initial=0.0)) for a in args[2:-2]) > 1e150:
        return
    want = reference.nuclear_sums(*args) if nuclear else (reference.dipolar_sums(*args),)
    got = mine[1] if nuclear else (mine[1],)
    for g, w in zip(got, want):
        # Atoms exactly on a sphere may fall either side of it after rounding: compare loosely there.
        if not np.allclose(g, w, equal_nan=True, rtol=1e-9, atol=1e-9 * max(1.0, float(np.max(np.abs(w), initial=0.0)))):
            raise Finding(f"{args!r:.2000}: module {g!r:.500}, numpy {w!r:.500}")


if __name__ == "__main__":
    main(test_one_input)
