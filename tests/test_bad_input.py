"""Bad input ends in a Python exception with a clear message, never in a crash, a silent
misreading or an allocation the size of the request; regressions of the fuzzing findings."""

from types import SimpleNamespace

import numpy as np
import pytest


@pytest.fixture
def crystal():
    return SimpleNamespace(
        formula="Fe O", lattice_matrix=np.diag([3.0, 4.0, 5.0]), n_atoms_unit=2,
        positions=np.array([[0.0, 0.0, 0.0], [1.5, 2.0, 2.5]]), symbols=["Fe", "O"],
        space_group="P1", volume=60.0)


def _site(**changes):
    fields = dict(frac_coords=np.array([0.25, 0.5, 0.125]),
                  cart_coords=np.array([0.75, 2.0, 0.625]),
                  probability=50.0, energy=-1.0, zpe=0.1, distances={"Fe": 1.8}, count=1)
    fields.update(changes)
    return SimpleNamespace(**fields)


def _generate(fmt, crystal, sites):
    from tarvik import exporter

    if fmt == "csv":
        return exporter.CSVExporter().generate_csv_content(crystal, sites)
    made = {"vesta": exporter.VestaExporter, "xyz": exporter.XYZExporter,
            "cif": exporter.CIFExporter, "json": exporter.JSONExporter}[fmt]()
    return getattr(made, f"generate_{fmt}_content")(crystal, sites, (1, 1, 1))


# Text, bytes and complex values were read as numbers ("1" printed as 1.000000, the
# imaginary part dropped), where format(x, '.6f') and numpy arithmetic refuse them.
@pytest.mark.parametrize("value", [np.array(["0.5", "1", "2"]), np.array([b"1", b"2", b"3"]),
                                   np.array([1 + 2j, 0, 0]),
                                   np.array([0.5, "1", 2.0], dtype=object)],
                         ids=["text", "bytes", "complex", "text among objects"])
@pytest.mark.parametrize("fmt, attribute", [("vesta", "frac_coords"), ("cif", "frac_coords"),
                                            ("xyz", "cart_coords"), ("csv", "frac_coords"),
                                            ("csv", "cart_coords")])
def test_site_coordinates_must_be_numbers(crystal, fmt, attribute, value):
    with pytest.raises(TypeError) as raised:
        _generate(fmt, crystal, [_site(), _site(**{attribute: value})])
    assert str(raised.value).startswith(f"{attribute} of site 2 must hold real numbers, got array(")


@pytest.mark.parametrize("fmt", ["vesta", "xyz", "cif"])
@pytest.mark.parametrize("field", ["positions", "lattice_matrix"])
def test_crystal_arrays_must_be_numbers(crystal, fmt, field):
    setattr(crystal, field, getattr(crystal, field).astype(str))
    with pytest.raises(TypeError):
        _generate(fmt, crystal, [_site()])


def test_numbers_of_other_real_types_are_still_read(crystal):
    sites = [_site(frac_coords=np.array([1, 0, 0]), cart_coords=np.array([True, False, True])),
             _site(frac_coords=np.array([0.5, 0.25, 0.0], dtype=np.float32),
                   cart_coords=np.array([1.5, 0, 2], dtype=object))]
    rows = _generate("csv", crystal, sites).split("\n")[1:]
    assert [row.split(",")[2:8] for row in rows] == [
        ["1.000000", "0.000000", "0.000000", "1.000000", "0.000000", "1.000000"],
        ["0.500000", "0.250000", "0.000000", "1.500000", "0.000000", "2.000000"]]


# The grid of grid_res**3 points was laid out in full before anything else: 1000 asks numpy
# for three 8 GB coordinate arrays and more (the process is killed for memory), and even a
# grid that fits would take hours of candidate search.
@pytest.mark.parametrize("grid_res", [216, 10**6, 10**30])
def test_absurd_candidate_grid_fails_at_once(grid_res, capsys):
    from pymatgen.core import Lattice, Structure

    from tarvik.symmetry import SymmetryEngine

    engine = SymmetryEngine(Structure(Lattice.cubic(4.0), ["Cu"], [[0, 0, 0]]))
    with pytest.raises(ValueError) as raised:
        engine.get_interstitial_candidates(grid_res)
    assert str(raised.value) == (
        f"grid_res {grid_res} is too large: the candidate grid holds at most 10000000 points")
    assert capsys.readouterr().out.count("Found") == 0


# A .npz name on a file that numpy reads as a plain array: the archive step failed on
# `files`, but closing the "archive" on the way out replaced that error with one about
# `close`.
def test_npz_name_on_a_plain_array_reports_the_missing_archive(tmp_path):
    from tarvik.potgrid import load_potgrid_grid

    path = tmp_path / "grid.npz"
    with path.open("wb") as f:
        np.save(f, np.zeros((2, 2, 2)))
    with pytest.raises(AttributeError) as raised:
        load_potgrid_grid(str(path))
    assert str(raised.value) == "'numpy.ndarray' object has no attribute 'files'"


# Below the straggling cut-off the density is 0.0 without computing with the mode, so the
# mode need not be a number there (it was converted first and raised TypeError).
@pytest.mark.parametrize("mode", [None, "201.5", object()])
def test_depth_density_below_the_cut_off_does_not_read_the_mode_as_a_number(mode):
    from tarvik.implantation import compute_depth_distribution

    profile = SimpleNamespace(mean_depth=1.0, straggle=0.005, most_probable=mode)
    assert compute_depth_distribution(1.0, profile) == 0.0
    profile.straggle = 8.0
    with pytest.raises(TypeError):
        compute_depth_distribution(1.0, profile)


NAN = float("nan")


@pytest.mark.parametrize("answer", [
    lambda f: (NAN, np.array([1.0, 0.0, 0.0]), np.eye(3)),
    lambda f: (0.0, np.array([NAN, 0.0, 0.0]), np.eye(3)),
    lambda f: (0.0, np.array([1.0, 0.0, 0.0]), np.full((3, 3), NAN)) if f[0] < 0.3
    else (NAN, np.zeros(3), np.eye(3)),
], ids=["energy", "gradient", "hessian"])
def test_relaxer_with_a_nan_energy_model_keeps_the_start(answer, capsys):
    # NaN makes every step's rho NaN: no step is accepted and the radius stays.
    from tarvik.optimization import MuonUltraRelax

    relaxer = MuonUltraRelax(answer, np.diag([4.0, 5.0, 6.0]), max_iter=7)
    result = relaxer.relax(np.array([1.25, -0.5, 0.0]))
    np.testing.assert_array_equal(result, [0.25, 0.5, 0.0])
    assert relaxer.delta == 0.1
    assert capsys.readouterr().out == ""


def test_relaxer_from_a_nan_start_returns_nan(capsys):
    from tarvik.optimization import MuonUltraRelax

    seen = []

    def model(f):
        seen.append(f.copy())
        return float(f @ f), 2 * f, 2 * np.eye(3)

    result = MuonUltraRelax(model, np.eye(3), max_iter=3).relax(np.array([NAN, 0.5, 0.5]))
    assert result.shape == (3,) and np.isnan(result[0])
    assert len(seen) == 6 and all(np.isnan(f[0]) for f in seen)


# spglib's C code crashes the interpreter (SIGSEGV) on a NaN or infinite lattice vector
# or atom position; the engine refuses such a cell before it reaches spglib.
@pytest.mark.parametrize("lattice, positions, what", [
    (np.full((3, 3), np.nan), [[0, 0, 0]], "lattice matrix"),
    (np.diag([4.0, np.inf, 4.0]), [[0, 0, 0]], "lattice matrix"),
    (np.eye(3) * 4, [[0, 0, 0], [np.nan, 0.5, 0.5]], "frac_coords"),
    (np.eye(3) * 4, [[0, 0, 0], [0.5, -np.inf, 0.5]], "frac_coords"),
])
def test_engine_refuses_a_non_finite_cell(lattice, positions, what, capsys):
    from tarvik.symmetry import SymmetryEngine

    positions = np.array(positions, dtype=float)
    cell = SimpleNamespace(lattice=SimpleNamespace(matrix=lattice), frac_coords=positions,
                           atomic_numbers=[1] * len(positions))
    with pytest.raises(ValueError) as raised:
        SymmetryEngine(cell)
    shown = lattice if what == "lattice matrix" else positions
    assert str(raised.value) == f"{what} must be finite, got {shown!r}"
    assert capsys.readouterr().out == ""


# A field that is a lone sign, met by the block-wise reader of long data sections (at the
# start of a block scan, or after a field it declined), matched the empty number layout
# and was read as garbage (2450245.0 for "+") instead of failing as float("+") does.
@pytest.mark.parametrize("before", ["", "1.5 ", "x "])
@pytest.mark.parametrize("sign", ["+", "-"])
def test_cube_field_of_a_lone_sign_is_refused(tmp_path, before, sign):
    from tarvik.potgrid import _read_cube

    path = tmp_path / "grid.cube"
    path.write_text("c\nc\n0\n40\n1\n1\n" + before + sign + " " + "1.5 " * 60 + "\n")
    bad = before.split()[0] if before.startswith("x") else sign
    with pytest.raises(ValueError) as raised:
        _read_cube(path)
    assert str(raised.value) == f"could not convert string to float: '{bad}'"
