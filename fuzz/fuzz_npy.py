"""Fuzz target: `load_potgrid_grid` on NumPy files against the plain Python way.

Arrays of any dtype numpy stores (floats of every width, ints, bools, complex, text,
objects, records, datetimes), of 0 to 4 dimensions, are saved as .npy or as .npz archives
with fuzzed names (with and without "potential", none at all), under fuzzed suffixes, and
then possibly truncated or overwritten byte by byte.  The loader must give the same tensor
bit for bit, or raise the same exception with the same message."""

import io
import re
import tempfile
import warnings
from pathlib import Path

import atheris
import numpy as np
import torch

from tarvik.potgrid import load_potgrid_grid

with atheris.instrument_imports():
    from reference import potgrid as reference
    from fuzz_support import Finding, describe, double, main, outcome

warnings.simplefilter("ignore")
np.seterr(all="ignore")

FOLDER = Path(tempfile.mkdtemp(prefix="fuzz_npy_"))
DTYPES = [np.float64, np.float32, np.float16, np.int8, np.int64, np.uint16, np.bool_,
          np.complex128, object, "<U4", [("a", "<f4"), ("b", "<i2")], "datetime64[s]", ">f8"]
NAMES = ["potential", "a", "b", "arr_0", "Potential", "potential ", "x.y", "\u00e5"]
SUFFIXES = [".npy", ".NPY", ".npz", ".Npz", ".npy.npz", ".npz.npy", ".txt", ""]
UNITS = ["Ry", "ev", "A.U.", " eV", "hartrees"]


def array(fdp):
    shape = tuple(fdp.ConsumeIntInRange(0, 3) for _ in range(fdp.ConsumeIntInRange(0, 4)))
    values = np.array([double(fdp) for _ in range(int(np.prod(shape)))]).reshape(shape)
    dtype = fdp.PickValueInList(DTYPES)
    try:
        return values.astype(dtype)
    except (TypeError, ValueError, OverflowError):
        return values


def file_bytes(fdp, suffix):
    buffer = io.BytesIO()
    if suffix.lower().endswith(".npz") and fdp.ConsumeIntInRange(0, 4):
        arrays = {}
        for _ in range(fdp.ConsumeIntInRange(0, 3)):
            arrays[fdp.PickValueInList(NAMES)] = array(fdp)
        np.savez(buffer, **arrays)
    else:
        np.save(buffer, array(fdp))
    data = bytearray(buffer.getvalue())
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind == 0 and data:
        del data[fdp.ConsumeIntInRange(0, len(data) - 1):]
    elif kind == 1 and data:
        for _ in range(fdp.ConsumeIntInRange(1, 4)):
            data[fdp.ConsumeIntInRange(0, len(data) - 1)] = fdp.ConsumeIntInRange(0, 255)
    return bytes(data)


def without_addresses(error):
    """The message, less the object addresses that numpy's header parser puts in it."""
    return re.sub(r" at 0x[0-9a-f]+", "", str(error))


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    suffix = fdp.PickValueInList(SUFFIXES)
    path = FOLDER / f"grid{suffix}"
    path.write_bytes(file_bytes(fdp, suffix))
    units = fdp.PickValueInList(UNITS)
    mine = outcome(load_potgrid_grid, str(path), units=units)
    theirs = outcome(reference.load, str(path), units=units)
    if mine[0] != theirs[0]:
        raise Finding(f"{path.name}: module {describe(mine)}; Python {describe(theirs)}")
    if mine[0] == "raised":
        if type(mine[1]) is not type(theirs[1]) or without_addresses(mine[1]) != without_addresses(
                theirs[1]):
            raise Finding(f"{path.name}: module {describe(mine)}; Python {describe(theirs)}")
        return
    (tensor, unit), (expected, _) = mine[1], theirs[1]
    if unit != "eV" or tensor.dtype != torch.float32 or tensor.shape != expected.shape or (
            tensor.numpy().tobytes() != expected.numpy().tobytes()):
        raise Finding(f"{path.name}: module {tensor!r}; Python {expected!r}")


if __name__ == "__main__":
    main(test_one_input)
