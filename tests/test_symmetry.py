"""The symmetry engine as callers meet it: module frame, construction and its
printed line, candidates, equivalence, site symmetry and projections, errors,
and subclasses that replace a method."""

import inspect
import traceback
import types
import typing

import numpy as np
import pymatgen.core
import pytest
import spglib

import tarvik.symmetry as symmetry
from reference import symmetry as reference
from tarvik.symmetry import SymmetryEngine

CRYSTALS = reference.CRYSTALS


@pytest.fixture(scope="module")
def structures():
    return {name: build() for name, build in CRYSTALS.items()}


@pytest.fixture
def engine(structures, capsys):
    def make(name, *args):
        made = SymmetryEngine(structures[name], *args)
        capsys.readouterr()
        return made

    return make


# --- module frame and Python surface ----------------------------------------


def test_module_frame():
    assert symmetry.np is np
    assert symmetry.spglib is spglib
    assert symmetry.Structure is pymatgen.core.Structure
    assert (symmetry.List, symmetry.Tuple, symmetry.Dict) == (typing.List, typing.Tuple, typing.Dict)
    public = [name for name in vars(symmetry) if not name.startswith("__")]
    assert public == ["np", "spglib", "Structure", "List", "Tuple", "Dict", "SymmetryEngine"]
    assert SymmetryEngine.__bases__ == (object,)
    assert SymmetryEngine.__module__ == "tarvik.symmetry"
    assert SymmetryEngine.__doc__ == (
        "\n    Symmetry-Adapted Engine for Tarvik (Section 2.4).\n"
        "    Enforces crystallographic constraints on stopping sites.\n    "
    )


class Spelled:
    """The methods as the class would spell them in Python."""

    def __init__(self, structure: "Structure", symprec: "float" = 0.01):
        pass

    def get_interstitial_candidates(self, grid_res: "int" = 8) -> "List[np.ndarray]":
        """
        Enumerate all symmetry-distinct interstitial candidates by scanning 
        a coarse grid and reducing it to unique representatives.
        """

    def get_intuitive_representative(self, frac_coords: "np.ndarray") -> "np.ndarray":
        """
        Picks the most 'intuitive' representative from the equivalent set.
        Intuition Heuristic:
        1. Prefer coordinates with identical components (e.g. [u, u, u])
        2. Prefer coordinates closer to High Symmetry Points (0.5, 0.5, 0.5)
        3. Avoid coordinates near boundaries (0.98, 0.01) if possible
        """

    def get_all_equivalents(self, frac_coords: "np.ndarray") -> "List[np.ndarray]":
        """Find all symmetry-equivalent positions."""

    def get_canonical_representative(self, frac_coords: "np.ndarray") -> "np.ndarray":
        """Find the lexicographically smallest symmetry-equivalent position (for hashing)."""

    def are_equivalent(self, f1: "np.ndarray", f2: "np.ndarray", tol: "float" = 0.05) -> "bool":
        """Check if two fractional positions are symmetry-equivalent."""

    def get_site_symmetry(self, frac_coords: "np.ndarray") -> "List[np.ndarray]":
        """Return the point group operations for a specific site."""

    def project_gradient(self, frac_coords: "np.ndarray", grad_cart: "np.ndarray") -> "np.ndarray":
        """
        Project Cartesian gradient onto symmetry-allowed subspace (Section 4.3).
        """

    def project_hessian(self, frac_coords: "np.ndarray", hess_cart: "np.ndarray") -> "np.ndarray":
        """Project Cartesian Hessian onto symmetry-allowed subspace."""

    def project_to_manifold(self, frac_coords: "np.ndarray") -> "np.ndarray":
        """Snap coordinates to the nearest symmetry-equivalent manifold (e.g. x,x,x)."""


METHOD_NAMES = [name for name in vars(Spelled) if not name.startswith("__") or name == "__init__"]


@pytest.mark.parametrize("name", METHOD_NAMES)
def test_method_surface(name):
    ours, spelled = getattr(SymmetryEngine, name), getattr(Spelled, name)
    assert ours.__name__ == name
    assert ours.__qualname__ == f"SymmetryEngine.{name}"
    assert ours.__module__ == "tarvik.symmetry"
    assert ours.__doc__ == spelled.__doc__
    assert ours.__annotations__ == spelled.__annotations__
    assert inspect.signature(ours) == inspect.signature(spelled)


@pytest.mark.parametrize("name", METHOD_NAMES)
def test_wrong_argument_counts(engine, name):
    e = engine("P1")
    method = getattr(e, name)
    spelled = getattr(Spelled, name)
    params = list(inspect.signature(spelled).parameters.values())[1:]
    calls = [[None] * (len(params) + 1)]
    if any(p.default is inspect.Parameter.empty for p in params):
        calls.append([])
    for args in calls:
        with pytest.raises(TypeError) as ours:
            method(*args)
        with pytest.raises(TypeError) as python:
            spelled(e, *args)
        assert str(ours.value) == str(python.value).replace("Spelled.", "SymmetryEngine.")
    with pytest.raises(TypeError, match=rf"SymmetryEngine\.{name}\(\) got an unexpected keyword"):
        method(bogus=1)


def test_failures_carry_a_traceback_entry_of_the_module(engine):
    with pytest.raises(TypeError) as raised:
        engine("P1").get_interstitial_candidates("8")
    assert "src/symmetry" in [frame.filename for frame in traceback.extract_tb(raised.tb)]


# --- construction ------------------------------------------------------------


def test_construction(structures, capsys):
    structure = structures["Fm-3m"]
    e = SymmetryEngine(structure)
    assert capsys.readouterr().out == "[Symmetry] Spacegroup identified: Fm-3m (225)\n"
    assert list(vars(e)) == ["structure", "symprec", "lat_mat", "inv_lat", "dataset", "spacegroup"]
    assert e.structure is structure
    assert e.symprec == 0.01 and type(e.symprec) is float
    assert e.lat_mat is structure.lattice.matrix
    assert e.inv_lat.tobytes() == np.linalg.inv(structure.lattice.matrix).tobytes()
    assert (e.spacegroup, e.dataset.international, e.dataset.number) == ("Fm-3m", "Fm-3m", 225)
    assert len(e.dataset.rotations) == 192


@pytest.mark.parametrize("symprec, stored", [(1, 1.0), (np.float32(0.5), 0.5), ("0.1", None)])
def test_symprec_conversion(structures, symprec, stored):
    if stored is None:
        with pytest.raises(TypeError, match="must be real number, not str"):
            SymmetryEngine(structures["P1"], symprec)
    else:
        e = SymmetryEngine(structures["P1"], symprec=symprec)
        assert type(e.symprec) is float and e.symprec == stored


def test_spglib_gets_the_cell_alone(structures, monkeypatch, capsys):
    calls = []
    original = spglib.get_symmetry_dataset

    def recording(*args, **kwargs):
        calls.append((args, kwargs))
        return original(*args, **kwargs)

    monkeypatch.setattr(spglib, "get_symmetry_dataset", recording)
    structure = structures["Pm-3m"]
    SymmetryEngine(structure, symprec=0.3)
    [(args, kwargs)] = calls
    assert kwargs == {} and len(args) == 1 and type(args[0]) is tuple
    lattice, frac, numbers = args[0]
    assert lattice is structure.lattice.matrix
    assert np.array_equal(frac, structure.frac_coords)
    assert list(numbers) == list(structure.atomic_numbers)
    assert capsys.readouterr().out == "[Symmetry] Spacegroup identified: Pm-3m (221)\n"


def cell_like(matrix):
    lattice = types.SimpleNamespace(matrix=np.array(matrix, dtype=float))
    return types.SimpleNamespace(lattice=lattice, frac_coords=np.zeros((1, 3)), atomic_numbers=[8])


class SearchFailed(Exception):
    pass


def failing_search(cell):
    raise SearchFailed("no symmetry")


@pytest.mark.parametrize(
    "structure, search, error, message",
    [
        (cell_like(np.eye(3)), lambda cell: None, AttributeError,
         "spglib found no space group for this structure: atoms overlap or the cell is degenerate"),
        (types.SimpleNamespace(lattice=types.SimpleNamespace(matrix=np.eye(3) * 4), frac_coords=np.zeros((0, 3)),
                               atomic_numbers=[]), lambda cell: None, AttributeError, "structure: it has no atoms"),
        (cell_like(np.diag([4.0, 4.0, 1e-5])), lambda cell: None, AttributeError,
         r"structure: the cell is flat \(thinnest height 1e-05 Å\)"),
        (types.SimpleNamespace(lattice=types.SimpleNamespace(matrix=np.eye(3) * 4), frac_coords=[[1e300, 0, 0]],
                               atomic_numbers=[29]), lambda cell: None, AttributeError,
         "structure: fractional coordinate 1e\\+300 is too large to place an atom in the cell"),
        (cell_like(np.eye(3)), failing_search, SearchFailed, "no symmetry"),
        (cell_like([[1, 0, 0], [2, 0, 0], [0, 0, 1]]), None, np.linalg.LinAlgError, "Singular matrix"),
        (types.SimpleNamespace(lattice=types.SimpleNamespace(matrix=np.eye(3))), None, AttributeError, "frac_coords"),
        (object(), None, AttributeError, "lattice"),
    ],
)
def test_construction_failures(structure, search, error, message, monkeypatch, capsys):
    if search is not None:
        monkeypatch.setattr(spglib, "get_symmetry_dataset", search)
    with pytest.raises(error, match=message):
        SymmetryEngine(structure)
    assert capsys.readouterr().out == ""


def test_any_object_with_a_cell_will_do(capsys):
    e = SymmetryEngine(cell_like(np.eye(3) * 3.0))
    assert e.spacegroup == "Pm-3m"
    assert capsys.readouterr().out == "[Symmetry] Spacegroup identified: Pm-3m (221)\n"


# --- equivalents, representatives, candidates --------------------------------


def as_lists(arrays):
    return [a.tolist() for a in arrays]


def test_triclinic_grid_of_two(engine, capsys):
    found = engine("P1").get_interstitial_candidates(2)
    assert as_lists(found) == [
        [0, 0, 0], [0, 0, 0.5], [0.5, 0, 0], [0.5, 0, 0.5],
        [0, 0.5, 0], [0, 0.5, 0.5], [0.5, 0.5, 0], [0.5, 0.5, 0.5],
    ]  # fmt: skip
    assert all(type(p) is np.ndarray and p.dtype == np.float64 and p.shape == (3,) for p in found)
    assert capsys.readouterr().out == (
        "[Symmetry] Found 8 symmetry-distinct interstitial candidates.\n"
    )


@pytest.mark.parametrize("grid_res, count", [(1, 1), (0, 0), (True, 1), (2.9, None), (np.int64(3), None)])
def test_grid_sizes(engine, capsys, grid_res, count):
    e = engine("Fm-3m")
    found = e.get_interstitial_candidates(grid_res)
    expected = int(grid_res)
    if count is not None:
        assert len(found) == count
    if expected == 1:
        assert as_lists(found) == [e.get_intuitive_representative(np.zeros(3)).tolist()]
    else:
        assert as_lists(found) == as_lists(e.get_interstitial_candidates(expected))
    assert capsys.readouterr().out.startswith(
        f"[Symmetry] Found {len(found)} symmetry-distinct interstitial candidates.\n"
    )


def test_default_grid_on_rock_salt(engine, capsys):
    found = engine("Fm-3m").get_interstitial_candidates()
    assert len(found) == 56
    assert capsys.readouterr().out == "[Symmetry] Found 56 symmetry-distinct interstitial candidates.\n"


def test_grid_res_failures(engine):
    e = engine("P1")
    for wrong, got in [("8", "str"), (None, "NoneType"), ([8], "list")]:
        with pytest.raises(TypeError) as raised:
            e.get_interstitial_candidates(wrong)
        assert str(raised.value) == f"Argument 'grid_res' has incorrect type (expected int, got {got})"
    with pytest.raises(ValueError) as ours:
        e.get_interstitial_candidates(-2)
    with pytest.raises(ValueError) as numpy_says:
        np.linspace(0, 1, -2, endpoint=False)
    assert str(ours.value) == str(numpy_says.value)


def test_equivalents(engine):
    rock_salt = engine("Fm-3m")
    for e in (engine("P1"), rock_salt):
        assert e.get_all_equivalents(np.array([-0.25, 1.5, 0.5]))[0].tolist() == [0.75, 0.5, 0.5]
    assert len(rock_salt.get_all_equivalents(np.array([0.1, 0.23, 0.37]))) == 192
    assert as_lists(rock_salt.get_all_equivalents(np.zeros(3))) == [
        [0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0],
    ]  # fmt: skip
    assert engine("P1").get_canonical_representative(np.array([-0.25, 1.5, 0.5])).tolist() == [0.75, 0.5, 0.5]


def test_inversion_ties(engine, capsys):
    e = engine("P-1")
    low, high = np.full(3, 0.25), np.full(3, 0.75)
    assert e.get_intuitive_representative(low).tolist() == low.tolist()
    assert e.get_intuitive_representative(high).tolist() == high.tolist()
    assert e.get_canonical_representative(low).tolist() == low.tolist()
    assert e.get_canonical_representative(high).tolist() == low.tolist()
    found = as_lists(e.get_interstitial_candidates(4))
    assert low.tolist() in found and high.tolist() in found


def test_canonical_keeps_full_precision(engine):
    e = engine("P-1")
    f = np.array([0.123456789, 0.5, 0.5])
    assert e.get_canonical_representative(f).tolist() == f.tolist()


@pytest.mark.parametrize(
    "f1, f2, tol, expected",
    [
        ([0.3, 0.4, 0.1], [0.3, 0.4, 0.1], 1e-12, True),
        ([0.3, 0.4, 0.1], [0.3, 0.4, 0.1], 0, False),
        ([0.1, 0.2, 0.3], [1.1, -0.8, 0.3], 0.05, True),
        ([0.99, 0, 0], [0.01, 0, 0], 0.05, True),
        ([0.9, 0, 0], [0, 0, 0], 0.05, False),
        ([0.9, 0, 0], [0, 0, 0], 0.11, True),
    ],
)
def test_are_equivalent(engine, f1, f2, tol, expected):
    result = engine("P1").are_equivalent(np.array(f1), np.array(f2), tol)
    assert result is expected


def test_are_equivalent_under_the_group(engine):
    e = engine("P-1")
    assert e.are_equivalent(np.array([0.2, 0.3, 0.4]), np.array([0.8, 0.7, 0.6])) is True
    assert e.are_equivalent(f1=np.array([0.2, 0.3, 0.4]), f2=np.array([0.2, 0.7, 0.6])) is False
    with pytest.raises(TypeError, match="must be real number, not str"):
        e.are_equivalent(np.zeros(3), np.zeros(3), "0.1")


# --- site symmetry and projections ---------------------------------------------


def test_general_position(engine):
    e = engine("P1")
    f = np.array([0.13, 0.27, 0.61])
    [op] = e.get_site_symmetry(f)
    assert np.allclose(op, np.eye(3), rtol=0, atol=1e-12)
    grad, hess = np.array([0.3, -1.2, 0.7]), np.arange(9.0).reshape(3, 3)
    for projected, given in [(e.project_gradient(f, grad), grad), (e.project_hessian(f, hess), hess)]:
        assert projected is not given and np.allclose(projected, given, rtol=1e-12, atol=1e-12)


def test_inversion_at_the_origin(engine):
    e = engine("P-1")
    ops = e.get_site_symmetry(np.zeros(3))
    assert len(ops) == 2
    assert np.allclose(ops[0], np.eye(3), atol=1e-12) and np.allclose(ops[1], -np.eye(3), atol=1e-12)
    assert np.allclose(e.project_gradient(np.zeros(3), np.array([1.0, -2.0, 3.0])), 0, atol=1e-12)
    hess = np.array([[2.0, 0.3, 0.1], [0.3, 1.0, -0.4], [0.1, -0.4, 3.0]])
    assert np.allclose(e.project_hessian(np.zeros(3), hess), hess, rtol=1e-12)


@pytest.mark.parametrize("x, count", [(0.004, 2), (0.02, 1)])
def test_site_tolerance(engine, x, count):
    assert len(engine("P-1").get_site_symmetry(np.array([x, 0.0, 0.0]))) == count


def test_threefold_axis_of_a_cube(engine):
    e = engine("Pm-3m")
    site = np.full(3, 0.2)
    ops = e.get_site_symmetry(site)
    assert len(ops) == 6
    assert all(np.allclose(op, np.round(op), atol=1e-12) for op in ops)
    assert np.allclose(e.project_gradient(site, np.array([1.0, 0.0, 0.0])), np.full(3, 1 / 3))


@pytest.mark.parametrize("name", ["P6/mmm", "Im-3m primitive"])
def test_cartesian_operations_are_orthogonal(engine, name):
    # With lattice vectors as rows the Cartesian image of R is
    # lat_mat.T @ R @ inv(lat_mat).T, orthogonal for every operation.
    e = engine(name)
    ops = e.get_site_symmetry(np.zeros(3))
    assert len(ops) == len(e.dataset.rotations)
    for op in ops:
        assert np.allclose(op @ op.T, np.eye(3), atol=1e-12)


def test_hexagonal_gradient_along_a_stays_along_a(engine):
    e = engine("P6/mmm")
    site = np.array([0.1, 0.0, 0.0])
    a = e.lat_mat[0] / np.linalg.norm(e.lat_mat[0])
    projected = e.project_gradient(site, a)
    assert len(e.get_site_symmetry(site)) == 4
    assert np.allclose(projected, a, atol=1e-12)
    h_along_a = np.outer(a, a)
    assert np.allclose(e.project_hessian(site, h_along_a), h_along_a, atol=1e-12)


@pytest.mark.parametrize(
    "f, expected",
    [
        ([0.0625, -0.03125, 0.0625], [0.0, 0.0, 0.0]),
        ([0.125, 0.0, 0.0], [0.125, 0.0, 0.0]),
        ([0.05, 0.0, 0.0], [0.0, 0.0, 0.0]),
        ([1.05, 2.0, -1.0], [1.0, 2.0, -1.0]),
    ],
)
def test_project_to_manifold(engine, f, expected):
    f = np.array(f)
    moved = engine("P-1").project_to_manifold(f)
    assert moved is not f and moved.tolist() == expected


def test_between_the_two_tolerances(engine):
    e = engine("P-1")
    site = np.array([0.05, 0.0, 0.0])
    assert len(e.get_site_symmetry(site)) == 1
    assert e.project_to_manifold(site).tolist() == [0.0, 0.0, 0.0]


def test_nothing_passes_returns_the_argument(engine):
    e = engine("P-1")
    f = np.array([np.nan, 0.0, 0.0])
    assert e.project_to_manifold(f) is f
    assert e.get_site_symmetry(f) == []
    grad, hess = np.ones(3), np.eye(3)
    assert e.project_gradient(f, grad) is grad and e.project_hessian(f, hess) is hess


def test_integer_gradient_is_refused_by_numpy(engine):
    with pytest.raises(TypeError, match="Cannot cast ufunc 'add' output"):
        engine("P-1").project_gradient(np.zeros(3), np.array([1, 2, 3]))


def test_calls_leave_the_engine_unchanged(engine):
    e = engine("Pm-3m")
    before = dict(vars(e))
    f = np.array([0.2, 0.2, 0.2])
    first = [
        e.get_all_equivalents(f), e.get_intuitive_representative(f), e.get_canonical_representative(f),
        e.are_equivalent(f, f), e.get_site_symmetry(f), e.project_gradient(f, np.ones(3)),
        e.project_hessian(f, np.eye(3)), e.project_to_manifold(f), e.get_interstitial_candidates(2),
    ]  # fmt: skip
    second = [
        e.get_all_equivalents(f), e.get_intuitive_representative(f), e.get_canonical_representative(f),
        e.are_equivalent(f, f), e.get_site_symmetry(f), e.project_gradient(f, np.ones(3)),
        e.project_hessian(f, np.eye(3)), e.project_to_manifold(f), e.get_interstitial_candidates(2),
    ]  # fmt: skip
    assert repr(first) == repr(second)
    assert vars(e).keys() == before.keys() and all(vars(e)[k] is v for k, v in before.items())


# --- methods replaced by subclasses or instance attributes -------------------


def own_image_only(self, frac_coords):
    return [np.mod(np.asarray(frac_coords, dtype=float), 1.0)]


class OwnImage(SymmetryEngine):
    get_all_equivalents = own_image_only


class ReferenceOwnImage(reference.ReferenceEngine):
    get_all_equivalents = own_image_only


def test_overriding_all_equivalents_changes_the_others(structures, capsys):
    structure = structures["Fm-3m"]
    e, ref = OwnImage(structure), ReferenceOwnImage(structure)
    found = e.get_interstitial_candidates(2)
    assert len(found) == 8
    assert as_lists(found) == as_lists(ref.get_interstitial_candidates(2))
    f = np.array([0.7, 0.2, 0.9])
    assert e.get_intuitive_representative(f).tolist() == f.tolist()
    assert e.get_canonical_representative(f).tolist() == f.tolist()
    assert "Found 8 symmetry-distinct" in capsys.readouterr().out


def test_overriding_the_representative(structures, capsys):
    class Corner(SymmetryEngine):
        def get_intuitive_representative(self, frac_coords):
            return np.array([0.0, 0.0, frac_coords[2]])

    found = Corner(structures["Fm-3m"]).get_interstitial_candidates(4)
    assert as_lists(found) == [[0, 0, 0], [0, 0, 0.25], [0, 0, 0.5], [0, 0, 0.75]]


def test_super_call_keeps_results(structures, engine, capsys):
    class Logged(SymmetryEngine):
        seen = 0

        def get_all_equivalents(self, frac_coords):
            Logged.seen += 1
            return super().get_all_equivalents(frac_coords)

    logged = Logged(structures["Fm-3m"])
    plain = engine("Fm-3m")
    assert as_lists(logged.get_interstitial_candidates(4)) == as_lists(plain.get_interstitial_candidates(4))
    assert Logged.seen == 64


def test_instance_attribute_replaces_the_method(engine, capsys):
    e = engine("Fm-3m")
    kept = []

    def equivalents(frac_coords):
        kept.append([np.array([0.9, 0.9, 0.9]), np.array([0.5, 0.5, 0.5]), np.array([0.5, 0.5, 0.5])])
        return kept[-1]

    e.get_all_equivalents = equivalents
    assert e.get_interstitial_candidates(2)[0].tolist() == [0.5, 0.5, 0.5]
    assert len(kept) == 8
    # The list handed back is sorted in place, by score.
    assert as_lists(kept[0]) == [[0.5, 0.5, 0.5], [0.5, 0.5, 0.5], [0.9, 0.9, 0.9]]


def test_overriding_site_symmetry_changes_the_projections(structures, capsys):
    class NoSite(SymmetryEngine):
        def get_site_symmetry(self, frac_coords):
            return []

    class Halving(SymmetryEngine):
        def get_site_symmetry(self, frac_coords):
            return [np.eye(3), np.zeros((3, 3))]

    grad = np.array([1.0, 2.0, 4.0])
    assert NoSite(structures["P1"]).project_gradient(np.zeros(3), grad) is grad
    assert Halving(structures["P1"]).project_gradient(np.zeros(3), grad).tolist() == [0.5, 1.0, 2.0]
    assert Halving(structures["P1"]).project_hessian(np.zeros(3), np.eye(3)).tolist() == (np.eye(3) / 2).tolist()
