import gc
import inspect
import io
import random
import sys
import types
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest
import torch

import tarvik.potgrid as pg
from reference import potgrid as ref
from tarvik.potgrid import HARTREE_TO_EV, RY_TO_EV, _read_cube, _unit_scale, load_potgrid_array, load_potgrid_grid

from memory_probe import SANITIZED, resident_bytes

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def outcome(call, *args, **kwargs):
    """The result of a call, or the type and message of its exception."""
    try:
        return call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - compared as data
        return type(error), str(error)


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float32).view(np.uint32)


def assert_same(ours, theirs):
    if isinstance(theirs, tuple) and isinstance(theirs[0], type):
        assert ours == theirs
    else:
        assert ours.dtype == theirs.dtype == np.float32
        assert ours.shape == theirs.shape
        np.testing.assert_array_equal(bits(ours), bits(theirs))


def observed(call, *args):
    """The outcome of a call and the warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = outcome(call, *args)
    return result, [(w.category, str(w.message)) for w in caught]


def assert_reads_like_python(path):
    (ours, our_warnings), (theirs, their_warnings) = map(
        observed, (_read_cube, ref.read_cube), (path, path)
    )
    assert_same(ours, theirs)
    assert our_warnings == their_warnings


def cube_text(counts, values, atoms=(), natoms=None, newline="\n"):
    natoms = len(atoms) if natoms is None else natoms
    lines = [" comment one", " comment two", f"{natoms:5d}    0.000000    0.000000    0.000000"]
    for axis, n in enumerate(counts):
        vector = ["0.000000"] * 3
        vector[axis] = "0.200000"
        lines.append(f"{n:5d}    " + "    ".join(vector))
    lines += [f"{z:5d}    {z:.6f}    0.000000    0.000000    0.000000" for z in atoms]
    values = list(values)
    for start in range(0, len(values), 6):
        lines.append("".join(f"{v:13.5E}" for v in values[start : start + 6]))
    return newline.join(lines) + newline


@pytest.fixture
def write(tmp_path):
    def write(content, name="grid.cube"):
        path = tmp_path / name
        if isinstance(content, str):
            content = content.encode("utf-8")
        path.write_bytes(content)
        return path

    return write


# --- the module's surface -------------------------------------------------------


def test_module_attributes():
    assert RY_TO_EV == 13.605693122994 and type(RY_TO_EV) is float
    assert HARTREE_TO_EV == 27.211386245988 and type(HARTREE_TO_EV) is float
    assert {"load_potgrid_grid", "_unit_scale", "_read_cube"} <= set(vars(pg))


def test_signatures_and_documentation():
    assert str(inspect.signature(load_potgrid_grid)) == (
        "(path: 'str', *, units: 'str' = 'Ry', device: 'Optional[torch.device]' = None)"
        " -> 'Tuple[torch.Tensor, str]'"
    )
    assert str(inspect.signature(_unit_scale)) == "(units: 'str') -> 'float'"
    assert str(inspect.signature(_read_cube)) == "(path: 'Path') -> 'np.ndarray'"
    doc = load_potgrid_grid.__doc__
    assert doc.splitlines()[0] == (
        "Load a precomputed QE VH+Vxc grid and return eV values as [1, 1, nx, ny, nz]."
    )
    assert all(word in doc for word in (".npy", ".npz", ".cube", '"potential"', "pp.x"))
    assert load_potgrid_grid.__module__ == "tarvik.potgrid"


class Text(str):
    pass


@pytest.mark.parametrize(
    "call, name, value",
    [
        (lambda v: load_potgrid_grid(v), "path", Path("grid.cube")),
        (lambda v: load_potgrid_grid(v), "path", None),
        (lambda v: load_potgrid_grid(v), "path", Text("grid.cube")),
        (lambda v: load_potgrid_grid("missing.cube", units=v), "units", None),
        (lambda v: load_potgrid_grid("missing.cube", units=v), "units", Text("Ry")),
        (lambda v: _unit_scale(v), "units", b"Ry"),
    ],
)
def test_arguments_must_be_exact_str(call, name, value):
    message = f"Argument '{name}' has incorrect type (expected str, got {type(value).__name__})"
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("a.cube", "Ry"), {}), ((), {"units": "Ry"}), (("a.cube",), {"unit": "Ry"})],
)
def test_argument_count_and_keywords(args, kwargs):
    with pytest.raises(TypeError, match="load_potgrid_grid"):
        load_potgrid_grid(*args, **kwargs)


def test_read_cube_wants_a_path_object():
    with pytest.raises(AttributeError, match="'str' object has no attribute 'open'"):
        _read_cube("grid.cube")


# --- units ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "units",
    ["eV", "EV", "electronvolt", "ElectronVolts", "Ry", "RY", "Rydberg", "rydbergs", "Ha",
     "hartree", "HARTREES", "au", "A.U.", "a.u."],
)
def test_unit_aliases(units):
    assert _unit_scale(units) == ref.unit_scale(units)


@pytest.mark.parametrize("units", [" eV", "eV ", "Hartree(s)", "", "Ry\x00", "r\u0443"])
def test_unknown_units_are_named_as_passed(units):
    assert outcome(_unit_scale, units) == (ValueError, f"Unknown potential units: {units}")


def test_unknown_unit_message_shows_the_blank():
    with pytest.raises(ValueError) as info:
        _unit_scale(" eV")
    assert str(info.value) == "Unknown potential units:  eV"


# --- NumPy files and the tensor -----------------------------------------------------


@pytest.mark.parametrize("units", ["eV", "Ry", "A.U."])
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int16])
def test_npy_matches_python_bit_for_bit(tmp_path, units, dtype):
    rng = np.random.default_rng(7)
    grid = (rng.normal(size=(5, 4, 3)) * 40).astype(dtype)
    path = tmp_path / "grid.npy"
    np.save(path, grid)
    tensor, unit = load_potgrid_grid(str(path), units=units)
    expected, _ = ref.load(str(path), units=units)
    assert unit == "eV"
    assert tensor.dtype == torch.float32 and tensor.shape == (1, 1, 5, 4, 3)
    assert torch.equal(tensor.view(torch.int32), expected.view(torch.int32))


def test_ev_grid_passes_through_unchanged(tmp_path):
    grid = np.linspace(-3, 3, 24, dtype=np.float32).reshape(2, 3, 4)
    path = tmp_path / "grid.npy"
    np.save(path, grid)
    tensor, unit = load_potgrid_grid(path=str(path), units="eV")
    assert unit == "eV"
    np.testing.assert_array_equal(tensor.numpy()[0, 0], grid)


@pytest.mark.parametrize("device", [None, "cpu", torch.device("cpu"), "meta"])
def test_device(tmp_path, device):
    path = tmp_path / "grid.npy"
    np.save(path, np.ones((2, 2, 2)))
    tensor, _ = load_potgrid_grid(str(path), device=device)
    assert tensor.device == ref.load(str(path), device=device)[0].device


def tensor_outcome(call):
    """A loaded tensor as data, or the type and message of the error."""
    result = outcome(call)
    if isinstance(result, tuple) and isinstance(result[0], type):
        return result
    tensor, unit = result
    fresh = tensor.untyped_storage().nbytes() == 4 * tensor.numel()
    if tensor.device.type == "cpu":
        tensor.untyped_storage().resize_(tensor.untyped_storage().nbytes())  # its own storage
    values = bits(tensor.numpy()).tolist() if tensor.device.type == "cpu" else None
    return unit, tensor.dtype, tensor.shape, tensor.device, tensor.is_contiguous(), fresh, values


# A cube is read straight into a tensor where torch makes it in the processor's
# memory; everywhere else the array is copied into one, as the plain way does.
@pytest.mark.parametrize("device", [None, "cpu", torch.device("cpu"), "meta", "nonsense"])
@pytest.mark.parametrize("counts, units", [((2, 2, 3), "Ry"), ((2, 2, 4), "Ry"), ((2, 2, 3), "kJ")])
def test_cube_tensors_on_every_device(write, device, counts, units):
    path = write(cube_text(counts, np.arange(12) / 7.0 - 0.5))
    ours = tensor_outcome(lambda: load_potgrid_grid(str(path), units=units, device=device))
    theirs = tensor_outcome(lambda: ref.load(str(path), units=units, device=device))
    assert ours == theirs


@pytest.mark.parametrize("failure", [RuntimeError("no memory on this device"), KeyboardInterrupt()])
def test_failing_tensor_for_a_cube(write, monkeypatch, failure):
    """A tensor torch cannot make ends in the copy, which raises in its place; an
    interrupt ends the call at once."""
    path = write(cube_text((2, 2, 3), np.arange(12) / 7.0))
    expected = tensor_outcome(lambda: ref.load(str(path)))

    def empty(*args, **kwargs):
        raise failure

    monkeypatch.setattr(torch, "empty", empty)
    if isinstance(failure, KeyboardInterrupt):
        with pytest.raises(KeyboardInterrupt):
            load_potgrid_grid(str(path))
    else:
        assert tensor_outcome(lambda: load_potgrid_grid(str(path))) == expected


def test_cube_tensor_with_a_default_device(write):
    path = write(cube_text((2, 2, 3), np.arange(12) / 7.0))
    torch.set_default_device("meta")
    try:
        ours = tensor_outcome(lambda: load_potgrid_grid(str(path)))
        theirs = tensor_outcome(lambda: ref.load(str(path)))
    finally:
        torch.set_default_device(None)
    assert ours == theirs and ours[3] == torch.device("meta")


@pytest.mark.parametrize(
    "arrays, chosen",
    [({"a": 1, "potential": 2}, "potential"), ({"b": 3, "a": 4}, "b"), ({"x": 5}, "x")],
)
def test_npz_archive_key(tmp_path, arrays, chosen):
    path = tmp_path / "grid.npz"
    stored = {k: np.full((2, 2, 2), v, dtype=np.float32) for k, v in arrays.items()}
    np.savez(path, **stored)
    tensor, _ = load_potgrid_grid(str(path), units="eV")
    np.testing.assert_array_equal(tensor.numpy()[0, 0], stored[chosen])


def test_empty_npz_archive(tmp_path):
    path = tmp_path / "grid.npz"
    np.savez(path)
    assert outcome(load_potgrid_grid, str(path)) == (IndexError, "list index out of range")


@pytest.mark.parametrize("shape", [(4, 4), (2, 2, 2, 2), (5,), ()])
def test_grid_must_be_3d(tmp_path, shape):
    path = tmp_path / "grid.npy"
    np.save(path, np.zeros(shape))
    message = f"QE potential grid must be 3D, got shape {shape}"
    assert outcome(load_potgrid_grid, str(path), units="nonsense") == (ValueError, message)


def test_units_are_checked_after_reading(tmp_path):
    with pytest.raises(FileNotFoundError):
        load_potgrid_grid(str(tmp_path / "missing.npy"), units="nonsense")
    path = tmp_path / "grid.npy"
    np.save(path, np.zeros((2, 2, 2)))
    assert outcome(load_potgrid_grid, str(path), units="nonsense") == (
        ValueError,
        "Unknown potential units: nonsense",
    )


@pytest.mark.parametrize(
    "name, accepted",
    [("GRID.CUBE", True), ("grid.cub", True), ("grid.Cube", True), ("grid.NPY", True),
     ("grid.cube.gz", False), ("grid", False), ("grid.txt", False), (".cube", False)],
)
def test_suffix_dispatch(write, tmp_path, name, accepted):
    if name.lower().endswith(".npy"):
        np.save(tmp_path / "tmp.npy", np.zeros((1, 1, 1)))
        (tmp_path / "tmp.npy").rename(tmp_path / name)
    else:
        write(cube_text((1, 1, 1), [1.0]), name)
    result = outcome(load_potgrid_grid, str(tmp_path / name))
    if accepted:
        assert result[1] == "eV"
    else:
        assert result == (ValueError, "Unsupported QE potential format: " + Path(name).suffix)


@pytest.mark.parametrize("units", ["eV", "Ry", "Hartree", "joule"])
@pytest.mark.parametrize("name", ["cu/cu_potential.cube", "grid.npy", "grid.npz", "flat.npy", "grid.txt", "none.npy"])
def test_the_numpy_array_holds_the_tensors_values_bit_for_bit(tmp_path, name, units):
    if name.startswith("cu/"):
        path = EXAMPLES / name
    else:
        path = tmp_path / name
        grid = np.random.default_rng(3).normal(size=(2, 2) if name == "flat.npy" else (4, 3, 5)) * 40
        if name == "grid.npz":
            np.savez(path, potential=grid)
        elif name.endswith(".npy") and name != "none.npy":
            np.save(path, grid)
        elif name == "grid.txt":
            path.write_text("1 2 3")
    tensor = outcome(load_potgrid_grid, str(path), units=units)
    array = outcome(load_potgrid_array, str(path), units=units)
    if isinstance(tensor[0], type):
        assert array == tensor
    else:
        assert array[1] == tensor[1] == "eV"
        assert array[0].dtype == np.float32
        np.testing.assert_array_equal(bits(array[0]), bits(tensor[0].numpy()[0, 0]))


def test_the_numpy_array_without_torch():
    assert str(inspect.signature(load_potgrid_array)) == (
        "(path: 'str', *, units: 'str' = 'Ry') -> 'Tuple[np.ndarray, str]'"
    )
    assert load_potgrid_array.__module__ == "tarvik.potgrid"


# --- cube files --------------------------------------------------------------------


@pytest.mark.parametrize("name", ["cu/cu_potential.cube", "si/si_potential.cube"])
def test_quantum_espresso_cubes(name):
    path = EXAMPLES / name
    grid = _read_cube(path)
    assert grid.shape == (24, 24, 24)
    assert_same(grid, ref.read_cube(path))
    tensor, _ = load_potgrid_grid(str(path))
    assert torch.equal(tensor, ref.load(str(path))[0])


def test_last_index_varies_fastest(write):
    grid = _read_cube(write(cube_text((2, 2, 2), range(8))))
    assert grid[1, 0, 1] == 5
    assert grid.flags.c_contiguous


@pytest.mark.parametrize("counts", [(-2, -3, -4), (2, -3, 4), (-1, 1, 5)])
def test_negative_voxel_counts_mean_angstrom(write, counts):
    path = write(cube_text(counts, np.arange(24.0)))
    grid = _read_cube(path)
    shape = tuple(abs(n) for n in counts)
    assert grid.shape == shape
    np.testing.assert_array_equal(grid.ravel(), np.arange(np.prod(shape), dtype=np.float32))


def test_negative_atom_count_skips_only_the_atom_lines(write):
    path = write(cube_text((1, 1, 3), [7, 8, 9], atoms=(29, 29), natoms=-2))
    np.testing.assert_array_equal(_read_cube(path).ravel(), [7, 8, 9])
    assert_reads_like_python(path)


def test_surplus_values_are_dropped(write):
    path = write(cube_text((1, 2, 2), range(10)))
    np.testing.assert_array_equal(_read_cube(path).ravel(), [0, 1, 2, 3])


def test_missing_values(write):
    path = write(cube_text((2, 2, 2), range(7)))
    assert outcome(_read_cube, path) == (ValueError, f"Cube file {path} has 7 values; expected 8")


@pytest.mark.parametrize(
    "counts, shown",
    [((10000, 10000, 10000), "1000000000000"), ((10**10, 10**10, 10**10), "1" + "0" * 30)],
)
def test_enormous_grid_is_refused_without_allocating_it(write, counts, shown):
    path = write(cube_text(counts, range(12)))
    assert outcome(_read_cube, path) == (
        ValueError,
        f"Cube file {path} has 12 values; expected {shown}",
    )


@pytest.mark.parametrize(
    "text",
    [
        "",
        "one line",
        "1\n2\n3\n4\n5\n",
        "1\n2\n\n\n\n",
        "1\n2\n3\n4\n5",
    ],
)
def test_too_short(write, text):
    path = write(text)
    assert outcome(_read_cube, path) == (ValueError, f"Cube file is too short: {path}")
    assert_reads_like_python(path)


@pytest.mark.parametrize(
    "header",
    [
        "c\nc\n\n1 0 0 0\n1 0 0 0\n1 0 0 0\n",  # blank atom line
        "c\nc\n0 0 0 0\n1 0 0 0\n \t\n1 0 0 0\n5\n",  # blank ny line
        "c\nc\n0 0 0 0\n1 0 0 0\n1 0 0 0\n\n",  # blank nz line, the last
        "c\nc\n0\n1\n1\n",  # only five lines
        "c\nc\n0\n10.0\n1\n1\n5\n",  # not an integer
        "c\nc\n0\n1\n1\n1e2\n5\n",
        "c\nc\nx\n\n1\n1\n5\n",  # the first bad line wins
        "c\nc\n-0\n+1\n 1_0 \n١\n" + "5 " * 10,  # int() accepts these
        "c\nc\n0\n1\n1\n1",  # header only, unterminated last line
        "c\nc\n0\n0\n0\n0",
    ],
)
def test_header_errors_match_python(write, header):
    assert_reads_like_python(write(header))


def test_stray_undecodable_byte_in_a_comment(write):
    text = cube_text((1, 1, 2), [1.5, 2.5]).encode()
    path = write(text.replace(b"comment one", b"comm\xe9nt \xff one"))
    np.testing.assert_array_equal(_read_cube(path).ravel(), [1.5, 2.5])


def test_undecodable_byte_in_a_value(write):
    path = write(cube_text((1, 1, 2), [1.5, 2.5]).encode().replace(b"2.5", b"2\xff5"))
    assert outcome(_read_cube, path) == (
        ValueError,
        "could not convert string to float: '2\ufffd50000E+00'",
    )
    assert_reads_like_python(path)


@pytest.mark.parametrize("newline", ["\r\n", "\r"])
def test_line_ends(write, newline):
    path = write(cube_text((2, 1, 3), np.arange(6) - 2.5, atoms=(8,), newline=newline))
    np.testing.assert_array_equal(_read_cube(path).ravel(), np.arange(6) - 2.5)
    assert_reads_like_python(path)


def test_mixed_line_ends_count_lines_like_readlines(write):
    # \r\n is one line end, a lone \r is one, \x0b and \u2028 are none.
    text = "c\r\nc\r2\x0b0 0 0\n1 0\u2028 0 0\r\n1 0 0 0\r2 0 0 0\n\ratom\n4 5"
    path = write(text)
    assert _read_cube(path).ravel().tolist() == [4.0, 5.0]
    assert_reads_like_python(path)


# Text past the first reads of a file (64 KiB each), after plain ASCII: the
# odd character starts a read or is cut by the end of one.
LATE_TEXT = [
    ("\r\n", False),  # a Windows line end
    ("\r", False),  # a lone carriage return, a line end too
    ("\u00a0", False),  # a no-break space, which separates values
    ("\u00e9", True),  # a letter inside a value
    ("\ufeff", True),  # a byte order mark, no blank mid-file
]


@pytest.mark.parametrize("late, fails", LATE_TEXT)
@pytest.mark.parametrize("cut", [0, 1, 2])
def test_text_that_turns_non_ascii_or_windows_late(write, late, fails, cut):
    values = np.random.default_rng(7).normal(size=12_000)
    text = cube_text((20, 20, 30), values).encode()
    at = 2 * 65536 - cut
    blank = text.index(b" ", at - 16)
    path = write(text[:blank] + b" " * (at - blank) + late.encode() + text[blank + 1 :])
    assert isinstance(outcome(ref.read_cube, path), tuple) == fails
    assert_reads_like_python(path)
    assert_reads_like_python(TrackedPath(path))  # through the text object instead


class TrackedPath:
    """A path object that records how it is opened and keeps the file."""

    def __init__(self, path):
        self.path = path
        self.calls = []

    def open(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        self.file = self.path.open(*args, **kwargs)
        return self.file

    def __str__(self):
        return "tracked.cube"


@pytest.mark.parametrize(
    "text, error",
    [
        (cube_text((1, 1, 2), [1.0]), "Cube file tracked.cube has 1 values; expected 2"),
        (cube_text((1, 1, 2), [1.0]) + "x\n", "could not convert string to float: 'x'"),
        (cube_text((1, 1, 1), [1.0]), None),
    ],
)
def test_file_is_opened_through_the_path_and_closed(write, text, error):
    tracked = TrackedPath(write(text))
    result = outcome(_read_cube, tracked)
    if error:
        assert result == (ValueError, error)
    assert tracked.calls == [(("r",), {"encoding": "utf-8", "errors": "replace"})]
    assert tracked.file.closed


def test_path_whose_open_is_its_own_attribute(write):
    path = write(cube_text((1, 1, 2), [1.5, 2.5]))
    holder = types.SimpleNamespace(open=path.open)
    np.testing.assert_array_equal(_read_cube(holder).ravel(), [1.5, 2.5])


class MemoryPath:
    """A path object whose file has no descriptor, hence no known size."""

    def __init__(self, data):
        self.data = data

    def open(self, mode, encoding, errors):
        return io.TextIOWrapper(io.BytesIO(self.data), encoding=encoding, errors=errors)

    def __str__(self):
        return "memory.cube"


@pytest.mark.parametrize("counts", [(40, 50, 100), (10**4, 10**4, 10**4)])
def test_file_of_unknown_size(counts):
    values = np.random.default_rng(5).normal(size=200_000)
    path = MemoryPath(cube_text(counts, values).encode())
    assert_reads_like_python(path)


def test_missing_file():
    with pytest.raises(FileNotFoundError):
        load_potgrid_grid("/nonexistent/grid.cube")


# --- odd fields, against float() itself --------------------------------------------

ODD_FIELDS = [
    "1_0.5", "1__0", "_1", "1_", "+inf", "-inf", "inf", "Infinity", "-iNfInItY", "infinit",
    "nan", "-NaN", "+nan", "nan(1)", "1e5", "1E+05", "1e-05", "1e", "e5", "1e+", "1.0D-03",
    "0x1p3", "0x10", "\u0661\u0662\u0663", "\u0661.\u0665e\u0662", "\uff11\uff12", "1.",
    ".5", "+.5e-3", ".", "-", "+", "--1", "+-1", "-0", "-0.0", "0e999999", "-0.00000E+00",
    "1e400", "-1e400", "1e-400", "4.9e-324", "2.4e-324", "2.2250738585072014e-308",
    "1.7976931348623157e308", "1.7976931348623159e308", "123456789012345678901234567890",
    "0.1000000000000000055511151231257827021181583404541015625", "9007199254740993",
    "3.4028235677973366e38", "3.4028236e38", "1.40129846e-45", "7.006492321624085e-46",
    "1.00000005960464477539", "1.0000000596046447753906250001", "0.999999970198",
    "12345678", "123456789", "1.2345678E-22", "1.2345678E+22", "1.2345678E+23", "1E-0023",
    "0.18317E+02", "-0.86496E+01", "1.23456e+00", "1.23456E+0000", "1.5E+00005",
    "1\u00a02", "1\u20282", "1\x0c2", "1\x1c2", "1\x852", "1\u30002", "1\x002", "1\x012",
    "\u00e9", "1.5\u00b2", "\ufeff1.0", "1.0\U0001f600", "1.0.0", "1e5.0", "0.0E-99",
]


@pytest.mark.parametrize("field", ODD_FIELDS)
def test_odd_fields_match_float(write, field):
    values = f"1.0 {field} 2.5\n"
    assert_reads_like_python(write(cube_text((1, 1, len(values.split())), []) + values))


@pytest.mark.parametrize("field", ["3.5e38", "-1e300", "3.4028235677973366e38"])
def test_float32_overflow_is_reported_as_numpy_does(write, field):
    path = write(cube_text((1, 1, 2), [1.0]) + field + "\n")
    with pytest.warns(RuntimeWarning, match="overflow encountered in cast"):
        grid = _read_cube(path)
    assert np.isinf(grid[0, 0, 1])
    with np.errstate(over="raise"), pytest.raises(FloatingPointError):
        _read_cube(path)


def test_float32_rounding_is_numpys(write):
    # Doubles near float32 rounding boundaries, including halfway points.
    rng = np.random.default_rng(11)
    singles = rng.normal(size=300).astype(np.float32)
    up = np.nextafter(singles, np.float32(np.inf))
    halfway = (singles.astype(np.float64) + up.astype(np.float64)) / 2
    doubles = np.concatenate([halfway, np.nextafter(halfway, 0), np.nextafter(halfway, 1e9)])
    fields = [repr(float(x)) for x in doubles] + [f"{x:.8E}" for x in doubles]
    path = write(cube_text((1, 1, len(fields)), []) + "\n".join(fields) + "\n")
    assert_reads_like_python(path)


# --- randomized cube texts, against the Python way --------------------------------

FIELD_MAKERS = [
    lambda r: f"{r.uniform(-1e3, 1e3):13.5E}".strip(),
    lambda r: f"{r.uniform(-1, 1):.5E}".replace("E", "e"),
    lambda r: f"{r.uniform(-1, 1) * 10 ** r.randint(-30, 30):.{r.randint(0, 12)}e}",
    lambda r: repr(r.uniform(-1e6, 1e6)),
    lambda r: str(r.randint(-10**6, 10**6)),
    lambda r: f"{r.uniform(0, 100):.{r.randint(0, 20)}f}",
    lambda r: "".join(r.choice("0123456789") for _ in range(r.randint(1, 30))),
    lambda r: r.choice(["nan", "-inf", "+Infinity", "1_000.5", "\u0663.5", "1e-330", "2e308"]),
]
SEPARATORS = [" ", "  ", "\n", " \n  ", "\t", "\r\n", "\r", "\x0b", "\x0c", "\x1f", "\x85",
              "\u00a0", "\u2028", "\u3000"]


def random_cube(r, count, separators):
    fields = [r.choice(FIELD_MAKERS)(r) for _ in range(count)]
    body = fields[0]
    for field in fields[1:]:
        body += r.choice(separators) + field
    atoms = "\n".join(r.choice(["29 29.0 0 0 0", "atom \u00e9\U0001f600", ""]) for _ in range(2))
    header = f"c\nc \u00e9\n{r.choice(['2', '-2', ' +2'])} 0 0 0\n1 0 0 0\n1 0 0 0\n"
    extra = r.choice([0, 0, 1, 5])
    return header + f"{count - extra} 0 0 0\n" + atoms + "\n" + body + r.choice(["", "\n", " "])


@pytest.mark.parametrize("seed", range(40))
def test_random_cubes_match_python(write, seed):
    r = random.Random(seed)
    separators = SEPARATORS[:3] if seed % 2 else SEPARATORS
    count = r.choice([1, 7, 300, 5000, 30000])
    assert_reads_like_python(write(random_cube(r, count, separators)))


@pytest.mark.parametrize("seed", range(4))
def test_fields_cut_by_the_reading_pieces(write, seed):
    # Long files of one kind of field, so that fields straddle the points where
    # the text is read in pieces, in one-, two- and four-byte text.
    r = random.Random(seed)
    maker = FIELD_MAKERS[seed]
    wide = ["", "\u00e9", "\u2028", "\U0001f600"][seed]
    fields = [maker(r) for _ in range(40000)]
    body = "\n".join(" ".join(fields[i : i + 6]) for i in range(0, len(fields), 6))
    text = f"c\nc {wide}\n1 0 0 0\n-200 0 0 0\n10 0 0 0\n20 0 0 0\natom {wide}\n" + body
    assert_reads_like_python(write(text))


LAYOUT_FIELDS = ["1.5E+01", "-2.5E-01", "+4.5e+01", "1.5E+012", "1.5", "25", "2.5E1",
                 "0.18317E+02", "1.2345678E-05", "12345678.E+00", ".5E+00", "-.5"]


@pytest.mark.parametrize("bad", [None, "7.5.+01", "9.5E+0x", "5.5E", "5.5E+", "1.5E+01.",
                                 "1.5F+01", "1.5E++01", "1.5Ee01", "1.5E+0_1", "1.5_0E+01"])
def test_fields_that_change_layout(write, bad):
    # Each field shares its layout with the one before it but for one character.
    r = random.Random(3)
    fields = [r.choice(LAYOUT_FIELDS) for _ in range(3000)]
    if bad:
        fields.insert(2000, bad)
    body = "\n".join("  ".join(fields[i : i + 5]) for i in range(0, len(fields), 5))
    assert_reads_like_python(write(cube_text((1, 1, len(fields)), []) + body + "\n"))


def fortran_e13_5(x):
    """Fortran's E13.5, which pp.x writes: 0.ddddd mantissa, two-digit exponent."""
    if x == 0:
        return "  0.00000E+00"
    exponent = int(np.floor(np.log10(abs(x)))) + 1
    mantissa = round(abs(x) / 10.0**exponent, 5)
    if mantissa >= 1:
        mantissa, exponent = mantissa / 10, exponent + 1
    return f"{'-' if x < 0 else ' '}{mantissa:.5f}E{exponent:+03d}".rjust(13)


FIXED_WIDTH = {"%13.5E": lambda x: f"{x:13.5E}", "E13.5": fortran_e13_5}


# (where in a line, the slot written instead of one value)
@pytest.mark.parametrize("place", ["line start", "mid-line"])
@pytest.mark.parametrize("slot", [
    None, "  1.00000E-30", " -1.00000E+25", "  1.00000E+100", "\t 1.00000E+00", "   1.0000E+00",
    " 1.00000E+00 ", "  1.00000e+00", " +1.00000E+00", "  1.00000D+00", "  1.00000E+0x",
    "  1.0000E+000", "  1.00000E+00\n", "  1.00000E+00\r\n", "  1.00000E+00\u00a0", "  nan        ",
    "  1.00000E+00  2.00000E+00", "  0.00000E+00", " -0.00000E+00",
])
@pytest.mark.parametrize("layout", FIXED_WIDTH)
def test_fixed_width_lines_with_one_odd_slot(write, layout, slot, place):
    # Long enough to cross the points where the text is read in pieces.
    rng = np.random.default_rng(5)
    values = rng.normal(scale=10.0, size=12000) * 10.0 ** rng.integers(-6, 6, 12000)
    slots = [FIXED_WIDTH[layout](x) for x in values]
    if slot is not None:
        slots[6006 if place == "line start" else 6009] = slot
    body = "\n".join("".join(slots[i : i + 6]) for i in range(0, len(slots), 6))
    count = len(body.split())
    assert_reads_like_python(write(cube_text((1, 1, count), []) + body + "\n"))


# --- resources and threads -------------------------------------------------------


def test_repeated_loads_and_failures_do_not_leak(write):
    good = write(cube_text((3, 4, 5), np.arange(60.0), atoms=(1,)), "good.cube")
    wide = write("c\nc \u00e9\n0\n1\n1\n3\n1.0 \u3000 nan 1_0", "wide.cube")
    short = write(cube_text((3, 4, 5), np.arange(59.0)), "short.cube")
    bad = write(cube_text((1, 1, 1), []) + "1.0 x\n", "bad.cube")
    text = str(good)

    def calls():
        _read_cube(good)
        _read_cube(wide)
        load_potgrid_grid(text, units="Ha")
        for path in (short, bad):
            with pytest.raises(ValueError):
                _read_cube(path)
        with pytest.raises(ValueError):
            load_potgrid_grid(text, units="none")

    for _ in range(300):
        calls()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in (good, text)]
    before = resident_bytes()
    for _ in range(2000):
        calls()
    gc.collect()
    assert [sys.getrefcount(obj) for obj in (good, text)] == counts
    assert SANITIZED or resident_bytes() - before < 512 * 1024


def test_loads_on_threads_match_serial_loads(write):
    rng = np.random.default_rng(2)
    paths = [write(cube_text((6, 7, 8), rng.normal(size=336)), f"t{k}.cube") for k in range(4)]
    serial = [_read_cube(path) for path in paths]
    with ThreadPoolExecutor(4) as pool:
        for _ in range(5):
            for grid, expected in zip(pool.map(_read_cube, paths), serial):
                assert_same(grid, expected)
