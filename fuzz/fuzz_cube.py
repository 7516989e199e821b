"""Fuzz target: the cube reader against the plain Python way.

The fuzzer's bytes are the file; after a leading 0xff byte they describe a file of
fixed-width values instead, with a few bytes changed, which the fixed-width reader takes.
The file is read twice, from its bytes and through its text object, with the same
outcome.  `_read_cube` must give the array of readlines / split /
int() / float() / numpy.asarray(float32) bit for bit, or raise the same exception with
the same message; `load_potgrid_grid` of a file that reads must give that array in eV as
a float32 tensor of shape [1, 1, nx, ny, nz].  Header counts may claim any size: the
reader must fail with the count error without reserving room for what is not there."""

import resource
import tempfile
import warnings
from pathlib import Path

import atheris
import numpy as np
import torch

from tarvik.potgrid import _read_cube, load_potgrid_grid

with atheris.instrument_imports():
    from reference import potgrid as reference
    from fuzz_support import Finding, describe, expect_same, main, outcome

warnings.simplefilter("ignore")
np.seterr(all="ignore")

FOLDER = Path(tempfile.mkdtemp(prefix="fuzz_cube_"))
CUBE = FOLDER / "grid.cube"
# No input is larger than 4 KiB, so no honest read needs more than a few MiB.
MEMORY_GROWTH_LIMIT = 64 * 2**20


def peak_resident():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def same_array(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


FIXED_WIDTH = ["{:13.5E}", "{:13.5e}", "{:15.7E}", "{:12.4E}"]
ODD_SLOTS = [b"\t", b" ", b"\r\n", b"\n", b"E+100", b"E-30", b"D", b"+", b"-", b"x", b"\xc2\xa0"]


def fixed_width_text(fdp):
    """A cube whose values fill slots of one width, six to a line, with a few bytes
    changed, inserted or dropped: the fixed-width reader's own road and its ways back."""
    layout = fdp.PickValueInList(FIXED_WIDTH)
    count = fdp.ConsumeIntInRange(1, 400)
    values = [fdp.ConsumeFloatInRange(-1e4, 1e4) * 10.0 ** fdp.ConsumeIntInRange(-25, 25)
              for _ in range(count)]
    slots = [layout.format(v) for v in values]
    body = bytearray("\n".join("".join(slots[i:i + 6]) for i in range(0, count, 6)).encode())
    for _ in range(fdp.ConsumeIntInRange(0, 3)):
        at = fdp.ConsumeIntInRange(0, max(len(body) - 1, 0))
        odd = fdp.PickValueInList(ODD_SLOTS)
        body[at:at + fdp.ConsumeIntInRange(0, 2)] = odd
    header = f"c\nc\n0 0 0 0\n1 0 0 0\n1 0 0 0\n{count} 0 0 0\n".encode()
    return header + bytes(body) + b"\n"


class TextRoad:
    """The file opened as pathlib opens it, but through a method of its own: the
    reader then takes the text object's reading instead of the file's bytes."""

    def __init__(self, path):
        self.path = path

    def open(self, *args, **kwargs):
        return self.path.open(*args, **kwargs)

    def __str__(self):
        return str(self.path)


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return same_array(a[1], b[1])
    return type(a[1]) is type(b[1]) and str(a[1]) == str(b[1])


def test_one_input(data):
    if data[:1] == b"\xff":
        data = fixed_width_text(atheris.FuzzedDataProvider(data[1:]))
    CUBE.write_bytes(data)
    before = peak_resident()
    mine = outcome(_read_cube, CUBE)
    if peak_resident() - before > MEMORY_GROWTH_LIMIT:
        raise Finding(f"reading {len(data)} bytes raised the peak memory by "
                      f"{(peak_resident() - before) >> 20} MiB")
    by_text = outcome(_read_cube, TextRoad(CUBE))
    if not same_outcome(mine, by_text):
        raise Finding(f"the file's bytes {describe(mine)}; its text {describe(by_text)}")
    theirs = outcome(reference.read_cube, CUBE)
    if mine[0] == "ok" and theirs[0] == "ok":
        if not same_array(mine[1], theirs[1]):
            raise Finding(f"module {mine[1]!r}; Python {theirs[1]!r}")
        tensor, unit = load_potgrid_grid(str(CUBE), units="Hartree")
        expected, _ = reference.load(str(CUBE), units="Hartree")
        if unit != "eV" or tensor.dtype != torch.float32 or not same_array(
                tensor.numpy(), expected.numpy()):
            raise Finding(f"load_potgrid_grid {tensor!r}; Python {expected!r}")
        return
    expect_same(mine, theirs, "cube")


if __name__ == "__main__":
    main(test_one_input)
