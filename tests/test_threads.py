"""Engines, loaders, exporters and the implantation functions used from several Python
threads at once give the same results as one after another.

Each test works out its answers serially first, then runs the same calls many times from
a pool of threads, with the interpreter switching threads as often as it can, and compares
every answer with the serial one.  A shared engine or exporter is used concurrently, as
callers may; relaxers are one per thread, since each carries its own trust radius."""

import contextlib
import io
import sys
from concurrent.futures import ThreadPoolExecutor
from types import SimpleNamespace

import numpy as np
import pytest

THREADS = 4
ROUNDS = 8


@pytest.fixture(autouse=True)
def rapid_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def same(a, b):
    """Equal values, arrays compared bit for bit (NaN equal to NaN)."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(map(same, a, b))
    return type(a) is type(b) and (a == b or (a != a and b != b))


def outcome(call):
    try:
        return "ok", call()
    except Exception as error:
        return "raised", (type(error), str(error))


def expect_concurrent_results_match(calls):
    """`calls`: zero-argument callables; each runs ROUNDS times on every thread."""
    with contextlib.redirect_stdout(io.StringIO()):
        serial = [outcome(call) for call in calls]
        work = [i for _ in range(ROUNDS * THREADS) for i in range(len(calls))]
        with ThreadPoolExecutor(THREADS) as pool:
            concurrent = list(pool.map(lambda i: (i, outcome(calls[i])), work))
    for i, (kind, value) in concurrent:
        assert kind == serial[i][0], (i, value, serial[i])
        assert same(value, serial[i][1]), (i, value, serial[i])


@pytest.fixture(scope="module")
def structures():
    from pymatgen.core import Lattice, Structure

    return {
        "rock salt": Structure.from_spacegroup("Fm-3m", Lattice.cubic(5.64), ["Na", "Cl"],
                                               [[0, 0, 0], [0.5, 0.5, 0.5]]),
        "rutile": Structure.from_spacegroup("P4_2/mnm", Lattice.tetragonal(4.59, 2.96),
                                            ["Ti", "O"], [[0, 0, 0], [0.305, 0.305, 0]]),
        "triclinic": Structure(Lattice.from_parameters(4.1, 5.2, 6.3, 81, 97, 103), ["Si", "O"],
                               [[0.1, 0.2, 0.3], [0.6, 0.7, 0.2]]),
    }


def test_shared_engines_answer_as_serially(structures):
    from tarvik.symmetry import SymmetryEngine

    with contextlib.redirect_stdout(io.StringIO()):
        engines = [SymmetryEngine(s) for s in structures.values()]
    rng = np.random.default_rng(7)
    points = [rng.random(3) for _ in range(3)] + [np.array([0.25, 0.25, 0.25]),
                                                  np.array([0.5, 0.0, np.nan])]
    g = rng.normal(size=3)
    h = rng.normal(size=(3, 3))
    calls = []
    for e in engines:
        calls.append(lambda e=e: e.get_interstitial_candidates(4))
        for f in points:
            calls += [
                lambda e=e, f=f: e.get_all_equivalents(f),
                lambda e=e, f=f: e.get_intuitive_representative(f),
                lambda e=e, f=f: e.get_canonical_representative(f),
                lambda e=e, f=f: e.are_equivalent(f, points[0]),
                lambda e=e, f=f: e.project_gradient(f, g),
                lambda e=e, f=f: e.project_hessian(f, h),
                lambda e=e, f=f: e.project_to_manifold(f),
            ]
    expect_concurrent_results_match(calls)


def test_engines_built_concurrently_match(structures):
    from tarvik.symmetry import SymmetryEngine

    def summary(structure):
        e = SymmetryEngine(structure)
        return e.spacegroup, e.dataset.number, e.inv_lat, e.get_interstitial_candidates(3)

    expect_concurrent_results_match([lambda s=s: summary(s) for s in structures.values()])


def test_relaxers_on_threads_match():
    from tarvik.optimization import MuonUltraRelax

    lattice = np.array([[4.0, 0.0, 0.0], [0.7, 4.4, 0.0], [0.2, -0.3, 5.1]])

    def model(curvature, minimum):
        def compute_all(f):
            x = f @ lattice - minimum
            return 0.5 * x @ curvature @ x + np.cos(x).sum(), curvature @ x - np.sin(x), \
                curvature - np.diag(np.cos(x))
        return compute_all

    rng = np.random.default_rng(11)
    calls = []
    for _ in range(6):
        k = rng.normal(size=(3, 3))
        compute_all = model(k @ k.T * 0.5, rng.normal(size=3) * 2)
        start = rng.random(3)

        def relax(compute_all=compute_all, start=start):
            relaxer = MuonUltraRelax(compute_all, lattice)
            first = relaxer.relax(start)
            return first, relaxer.relax(first + 0.05), relaxer.delta

        calls.append(relax)
    expect_concurrent_results_match(calls)


@pytest.fixture
def records():
    lattice = np.array([[4.0, 0.0, 0.0], [0.5, 4.2, 0.0], [0.1, 0.2, 4.4]])
    crystal = SimpleNamespace(
        formula="Ti O2", lattice_matrix=lattice, n_atoms_unit=3,
        positions=np.array([[0.0, 0.0, 0.0], [1.0, 1.1, 1.2], [2.0, 2.1, 2.2]]),
        symbols=["Ti", "O", "O"], space_group="P4_2/mnm", volume=73.9)
    sites = [SimpleNamespace(frac_coords=np.array([0.25, 0.5, 0.125]) + k / 7,
                             cart_coords=np.array([1.0, 2.0, 0.5]) - k / 3, probability=50.0 + k,
                             energy=-1.5 * k, zpe=0.25, distances={"Ti": 1.7, "O": 2.0 + k},
                             count=4) for k in range(4)]
    return crystal, sites


def test_shared_exporters_write_as_serially(records, tmp_path):
    from tarvik.exporter import MultiFormatExporter

    crystal, sites = records
    dispatcher = MultiFormatExporter()
    calls = [
        lambda: dispatcher.vesta.generate_vesta_content(crystal, sites, (2, 1, 3)),
        lambda: dispatcher.xyz.generate_xyz_content(crystal, sites, (3, 2, 1)),
        lambda: dispatcher.cif.generate_cif_content(crystal, sites, (1, 2, 2)),
        lambda: dispatcher.csv.generate_csv_content(crystal, sites),
        lambda: dispatcher.json.generate_json_content(crystal, sites, (2, 2, 2)),
        lambda: dispatcher.export(str(tmp_path / "x.cube"), crystal, sites),
    ]
    for fmt in ["vesta", "xyz", "cif", "csv", "json"]:
        path = tmp_path / f"out.{fmt}"

        def write_and_read(path=path):
            # Each thread writes its own file; the texts must all be the same.
            own = path.with_name(f"{path.stem}-{np.random.default_rng().integers(1 << 62)}"
                                 f"{path.suffix}")
            dispatcher.export(str(own), crystal, sites, None, (2, 1, 1))
            return own.read_text()

        calls.append(write_and_read)
    expect_concurrent_results_match(calls)


def test_implantation_functions_on_threads_match():
    from tarvik import implantation as imp

    materials = list(imp.MATERIAL_PROPERTIES.values())
    calls = [lambda m=m: imp.compute_range(30.0, m) for m in materials]
    calls += [lambda m=m: imp.compute_implantation_profile(4.0, m) for m in materials[:4]]
    calls += [lambda: imp.get_range_lookup(4.0), lambda: imp.get_implantation_depth(4.0, "gaas"),
              lambda: imp.compute_stopping_power(300.0, 29.5, 63.5, 6.4),
              lambda: imp.get_implantation_depth(4.0, "Iron")]
    expect_concurrent_results_match(calls)


def test_grid_loads_on_threads_match(tmp_path):
    from tarvik.potgrid import _unit_scale, load_potgrid_grid

    rng = np.random.default_rng(3)
    paths = []
    for k in range(3):
        grid = rng.normal(size=(4 + k, 5, 6))
        np.save(tmp_path / f"g{k}.npy", grid)
        np.savez(tmp_path / f"g{k}.npz", first=grid[:2], potential=grid)
        values = "\n".join(" ".join(f"{x:.6e}" for x in row) for row in grid.reshape(-1, 6))
        (tmp_path / f"g{k}.cube").write_text(
            f"c\nc\n1 0 0 0\n{4 + k} 1 0 0\n5 0 1 0\n6 0 0 1\n29 0 0 0 0\n{values}\n")
        paths += [str(tmp_path / f"g{k}.{suffix}") for suffix in ("npy", "npz", "cube")]
    calls = [lambda p=p, u=u: load_potgrid_grid(p, units=u)[0].numpy()
             for p in paths for u in ("Ry", "eV")]
    calls += [lambda u=u: _unit_scale(u) for u in ("A.U.", "hartree", " eV")]
    expect_concurrent_results_match(calls)
