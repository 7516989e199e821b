"""Thousands of calls of every public function, on success and error paths, leave the
process memory and the reference counts of the arguments where they were.

Memory is the resident set of the process (/proc/self/statm), which sees the C++ heap as
well as Python's.  Each check warms up first (caches of numpy, pymatgen and the
interpreter fill once), then runs a few thousand calls and allows a growth far below what
even a small leak per call would add up to.  Run with -s to see the figures."""

import contextlib
import gc
import sys
import warnings
from types import SimpleNamespace

import numpy as np
import pytest

from memory_probe import SANITIZED, resident_bytes

# 4000 calls leaking a single 64-byte block each would add 256 KiB.
ALLOWED_GROWTH = 256 * 1024


class _Discard:
    def write(self, text):
        return len(text)

    def flush(self):
        pass


def repeat(call, times):
    # Progress lines and warnings go nowhere: collecting them would grow memory itself.
    with contextlib.redirect_stdout(_Discard()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(times):
            call()


def expect_no_growth(call, *watched, calls=4000, label=""):
    """Runs `call` `calls` times after a warm-up; the resident set may not grow by
    ALLOWED_GROWTH and the reference counts of `watched` may not change."""
    repeat(call, calls // 2)
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]
    before = resident_bytes()
    repeat(call, calls)
    gc.collect()
    after = resident_bytes()
    print(f"\n{label or getattr(call, '__name__', call)}: {calls} calls, resident "
          f"{before / 2**20:.2f} MiB -> {after / 2**20:.2f} MiB ({after - before:+d} bytes)")
    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert SANITIZED or after - before < ALLOWED_GROWTH


def raising(error, call, *args, **kwargs):
    def attempt():
        with pytest.raises(error):
            call(*args, **kwargs)
    return attempt


# --- exporter ---------------------------------------------------------------


@pytest.fixture
def records():
    lattice = np.array([[4.0, 0.0, 0.0], [0.5, 4.2, 0.0], [0.1, 0.2, 4.4]])
    crystal = SimpleNamespace(
        formula="Fe2 O\u00c5", lattice_matrix=lattice, n_atoms_unit=3,
        positions=np.array([[0.0, 0.0, 0.0], [1.0, 1.1, 1.2], [2.0, 2.1, 2.2]]),
        symbols=["Fe", "Fe", "O"], space_group="P1", volume=73.9)
    sites = [SimpleNamespace(frac_coords=np.array([0.25, 0.5, 0.125]),
                             cart_coords=np.array([1.0, 2.0, 0.5]), probability=87.25,
                             energy=-1.5, zpe=0.25, distances={"Fe": 1.7, "O": 2.0}, count=4,
                             supercell_index=[0, 1, 0]) for _ in range(3)]
    return crystal, sites


@pytest.mark.parametrize("fmt", ["vesta", "xyz", "cif", "csv", "json"])
def test_exporters_do_not_leak(records, fmt):
    from tarvik import exporter

    crystal, sites = records
    dims = (2, 1, 2)
    make = {"vesta": exporter.VestaExporter, "xyz": exporter.XYZExporter,
            "cif": exporter.CIFExporter, "csv": exporter.CSVExporter,
            "json": exporter.JSONExporter}[fmt]
    generate = getattr(make(), f"generate_{fmt}_content")
    args = (crystal, sites) if fmt == "csv" else (crystal, sites, dims)
    expect_no_growth(lambda: generate(*args), crystal, sites, dims, *sites,
                     crystal.lattice_matrix, crystal.positions, calls=2000, label=f"generate {fmt}")

    broken = SimpleNamespace(**{**vars(sites[0]), "frac_coords": np.array([1.0, 2.0]),
                                "cart_coords": np.array(["1", "2", "3"]), "energy": None,
                                "distances": {"Fe": object()}})
    failing = [broken]
    if fmt == "csv":
        call = raising((ValueError, TypeError), generate, crystal, failing)
    else:
        call = raising((ValueError, TypeError), generate, crystal, failing, dims)
    expect_no_growth(call, crystal, failing, broken, label=f"generate {fmt} failing")


def test_dispatcher_writes_and_refuses_without_leaking(records, tmp_path):
    from tarvik.exporter import MultiFormatExporter

    crystal, sites = records
    dispatcher = MultiFormatExporter()
    path = str(tmp_path / "out.json")
    dims = (1, 1, 1)
    expect_no_growth(lambda: dispatcher.export(path, crystal, sites, None, dims), crystal, sites,
                     path, dims, calls=1000, label="export json file")
    unknown = str(tmp_path / "out.pdb")
    expect_no_growth(raising(ValueError, dispatcher.export, unknown, crystal, sites), crystal,
                     sites, unknown, label="export unknown format")
    subclass = type("Path", (str,), {})(path)
    expect_no_growth(raising(TypeError, dispatcher.export, subclass, crystal, sites), subclass,
                     label="export refused path type")
    huge = (10**6, 10**6, 1)
    expect_no_growth(raising(ValueError, dispatcher.export, path, crystal, sites, "xyz", huge),
                     huge, label="export absurd supercell")


# --- relaxer ----------------------------------------------------------------


def _quadratic(lattice):
    curvature = np.diag([2.0, 3.0, 4.0])
    minimum = np.array([1.0, 1.2, 1.4])

    def compute_all(f):
        x = f @ lattice - minimum
        return 0.5 * x @ curvature @ x, curvature @ x, curvature

    return compute_all


def test_relaxer_does_not_leak():
    from tarvik.optimization import MuonUltraRelax

    lattice = np.diag([4.0, 4.5, 5.0])
    compute_all = _quadratic(lattice)
    start = np.array([0.1, 0.9, 0.4])

    def relax():
        MuonUltraRelax(compute_all, lattice, trust_radius=0.1).relax(start)

    expect_no_growth(relax, compute_all, lattice, start, calls=2000, label="relax")

    def failing(f):
        raise RuntimeError("energy model failed")

    relaxer = MuonUltraRelax(failing, lattice)
    expect_no_growth(raising(RuntimeError, relaxer.relax, start), failing, start,
                     label="relax failing model")
    wrong = MuonUltraRelax(lambda f: (0.0, np.ones(2), np.eye(3)), lattice)
    expect_no_growth(raising(ValueError, wrong.relax, start), start, label="relax misshapen")
    singular = np.zeros((3, 3))
    expect_no_growth(raising(np.linalg.LinAlgError, MuonUltraRelax, compute_all, singular),
                     compute_all, singular, label="relaxer singular lattice")
    expect_no_growth(raising(TypeError, MuonUltraRelax, compute_all, lattice, max_iter="5"),
                     compute_all, lattice, label="relaxer max_iter type")


# --- symmetry engine --------------------------------------------------------


@pytest.fixture(scope="module")
def rock_salt():
    from pymatgen.core import Lattice, Structure

    return Structure.from_spacegroup("Fm-3m", Lattice.cubic(5.64), ["Na", "Cl"],
                                     [[0, 0, 0], [0.5, 0.5, 0.5]])


def test_engine_construction_does_not_leak(rock_salt):
    from tarvik.symmetry import SymmetryEngine

    with contextlib.redirect_stdout(_Discard()):
        SymmetryEngine(rock_salt)
    expect_no_growth(lambda: SymmetryEngine(rock_salt), rock_salt, calls=400,
                     label="SymmetryEngine()")
    broken = SimpleNamespace(lattice=SimpleNamespace(matrix=np.zeros((3, 3))),
                             frac_coords=np.zeros((1, 3)), atomic_numbers=[1])
    expect_no_growth(raising(np.linalg.LinAlgError, SymmetryEngine, broken), broken,
                     label="SymmetryEngine singular lattice")


def test_engine_methods_do_not_leak(rock_salt):
    from tarvik.symmetry import SymmetryEngine

    with contextlib.redirect_stdout(_Discard()):
        engine = SymmetryEngine(rock_salt)
    f = np.array([0.1, 0.2, 0.3])
    g = np.array([0.3, -0.2, 0.1])
    h = np.array([[2.0, 0.1, 0.0], [0.1, 3.0, 0.2], [0.0, 0.2, 4.0]])
    calls = [
        (lambda: engine.get_all_equivalents(f), "get_all_equivalents"),
        (lambda: engine.get_intuitive_representative(f), "get_intuitive_representative"),
        (lambda: engine.get_canonical_representative(f), "get_canonical_representative"),
        (lambda: engine.are_equivalent(f, g), "are_equivalent"),
        (lambda: engine.get_site_symmetry(f), "get_site_symmetry"),
        (lambda: engine.project_gradient(f, g), "project_gradient"),
        (lambda: engine.project_hessian(f, h), "project_hessian"),
        (lambda: engine.project_to_manifold(f), "project_to_manifold"),
    ]
    for call, label in calls:
        expect_no_growth(call, engine, f, g, h, calls=1000, label=label)
    expect_no_growth(lambda: engine.get_interstitial_candidates(2), engine, calls=200,
                     label="get_interstitial_candidates")
    bad = np.zeros(2)
    for call, label in [
        (raising(ValueError, engine.get_all_equivalents, bad), "get_all_equivalents failing"),
        (raising(ValueError, engine.project_gradient, f, bad), "project_gradient failing"),
        (raising(TypeError, engine.get_interstitial_candidates, "8"), "candidates type"),
        (raising(ValueError, engine.get_interstitial_candidates, 10**6), "candidates too large"),
    ]:
        expect_no_growth(call, engine, f, bad, label=label)


# --- implantation -----------------------------------------------------------


def test_implantation_does_not_leak():
    from tarvik import implantation as imp

    cuo = dict(imp.MATERIAL_PROPERTIES["CuO"])
    profile = imp.compute_implantation_profile(4.0, cuo)
    cif = type("Cif", (), {"__iter__": lambda self: iter(
        [SimpleNamespace(specie=SimpleNamespace(Z=29, atomic_mass=63.5, oxi_state=2)),
         SimpleNamespace(specie=SimpleNamespace(Z=8, atomic_mass=16.0))]),
        "density": 6.4, "formula": "Cu1 O1"})()
    calls = [
        (lambda: imp.compute_gamma(4.0), "compute_gamma"),
        (lambda: imp.compute_beta(4.0), "compute_beta"),
        (lambda: imp.compute_stopping_power(4.0, 29.5, 63.5, 6.4), "compute_stopping_power"),
        (lambda: imp.compute_range(4.0, cuo), "compute_range"),
        (lambda: imp.compute_implantation_profile(4.0, cuo), "compute_implantation_profile"),
        (lambda: imp.compute_depth_distribution(200.0, profile), "compute_depth_distribution"),
        (lambda: imp.get_implantation_depth(4.0, "cuo"), "get_implantation_depth"),
        (lambda: imp.compute_density_ratio(cuo, cuo), "compute_density_ratio"),
        (lambda: imp.scale_range_to_material(100.0, cuo, cuo), "scale_range_to_material"),
        (lambda: imp.estimate_from_cif(cif), "estimate_from_cif"),
        (lambda: imp.get_beam_energy("decay"), "get_beam_energy"),
        (lambda: profile.to_cm(), "to_cm"),
    ]
    for call, label in calls:
        expect_no_growth(call, cuo, profile, cif, calls=2000, label=label)
    expect_no_growth(lambda: imp.get_range_lookup(4.0), cuo, calls=100, label="get_range_lookup")
    missing = {"Z": 14.0, "A": 28.09}
    for call, label in [
        (raising(KeyError, imp.compute_range, 4.0, missing), "compute_range missing key"),
        (raising(ZeroDivisionError, imp.compute_stopping_power, 4.0, 14.0, 0.0, 1.0),
         "compute_stopping_power A = 0"),
        (raising(ValueError, imp.get_implantation_depth, 4.0, "Iron"), "unknown material"),
        (raising(TypeError, imp.compute_range, "4", cuo), "compute_range energy type"),
        (raising(ValueError, imp.compute_range, float("nan"), cuo), "compute_range NaN"),
    ]:
        expect_no_growth(call, missing, cuo, label=label)


# --- potential grid loader (the cube reader has its own test of this kind) ----


def test_numpy_grids_and_units_do_not_leak(tmp_path):
    from tarvik.potgrid import _unit_scale, load_potgrid_grid

    grid = np.arange(60.0).reshape(3, 4, 5)
    npy, npz, flat = (str(tmp_path / name) for name in ("g.npy", "g.npz", "flat.npy"))
    np.save(npy, grid)
    np.savez(npz, a=grid[0], potential=grid)
    np.save(flat, grid[0])
    calls = [
        (lambda: load_potgrid_grid(npy, units="Ha"), "load .npy"),
        (lambda: load_potgrid_grid(npz), "load .npz"),
        (lambda: _unit_scale("Rydberg"), "_unit_scale"),
        (raising(ValueError, load_potgrid_grid, flat), "load 2-D grid"),
        (raising(ValueError, load_potgrid_grid, npy, units="joule"), "load unknown units"),
        (raising(ValueError, load_potgrid_grid, npy + ".gz"), "load unsupported suffix"),
        (raising(FileNotFoundError, load_potgrid_grid, str(tmp_path / "none.npz")),
         "load missing file"),
        (raising(TypeError, _unit_scale, None), "_unit_scale refused type"),
    ]
    for call, label in calls:
        expect_no_growth(call, npy, npz, flat, calls=2000, label=label)
