"""Many crystals on a local Dask cluster: from CIFs alone through QE, from grids, killed and restarted."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from tarvik.bundled import example_density, example_files
from tarvik.cli import main

EXAMPLES = {name: example_files(name)[0].parent for name in ("cu", "si")}
CIFS = {"cu": "Cu.cif", "si": "Si.cif"}
def needs_qe(test):
    """Runs Quantum ESPRESSO: skipped where it is not installed, and left out of the sanitizer pass."""
    missing = pytest.mark.skipif(shutil.which("pw.x") is None, reason="Quantum ESPRESSO is not installed")
    return pytest.mark.external_programs(missing(test))

# The settings of the bundled examples' SCF runs, under which QE takes seconds
# on these two-atom cells.
SMALL_DFT = """
[dft]
ecutwfc = 30
ecutrho = 240
kspacing = 0.38
"""


def read_jsonl(path: Path, relative_to: Path | None = None) -> list[dict]:
    text = path.read_text()
    if relative_to:
        text = text.replace(str(relative_to.resolve()), "<out>")
    return [json.loads(line) for line in text.splitlines()]


def read_status(output: Path) -> dict[str, str]:
    import csv

    with (output / "crystals.csv").open() as handle:
        return {row["crystal"]: row["status"] for row in csv.DictReader(handle)}


def batch(*args) -> int:
    return main(["batch", *map(str, args)])


@pytest.fixture(scope="module")
def from_grids(tmp_path_factory):
    """The bundled crystals with their own potential grids, on one worker and on two."""
    outputs = {}
    params = tmp_path_factory.mktemp("params") / "fields.toml"
    params.write_text("[fields]\nsimulate = false\n")
    for workers in (1, 2):
        out = tmp_path_factory.mktemp(f"grids{workers}")
        crystals = [EXAMPLES["cu"] / "Cu.cif", EXAMPLES["si"] / "Si.cif"]
        assert batch(*crystals, "--params", params, "--workers", workers, "--out", out) == 0
        outputs[workers] = out
    return outputs


@pytest.fixture(scope="module")
def from_cifs(tmp_path_factory):
    """Copper, silicon and a broken CIF, with no grids: QE makes them."""
    folder = tmp_path_factory.mktemp("cifs")
    for name, cif in CIFS.items():
        shutil.copy(EXAMPLES[name] / cif, folder / cif)
    (folder / "Broken.cif").write_text("data_broken\n_cell_length_a 3.0\nloop_\n_atom_site_label\n")
    (folder / "small.toml").write_text(SMALL_DFT)
    out = folder / "out"
    code = batch(folder, "--params", folder / "small.toml", "--workers", 2, "--out", out)
    return code, out


def test_same_table_with_one_and_two_workers(from_grids):
    # The fields step names its files by path, which differs by output folder.
    one, two = (read_jsonl(from_grids[w] / "sites.jsonl", relative_to=from_grids[w]) for w in (1, 2))
    assert one == two
    assert {row["crystal"] for row in one} == {"Cu", "Si"}
    assert all(row["fields"]["delta_zf_powder_per_us"] > 0 for row in one)


def _sites_by_crystal(rows):
    by = {}
    for row in rows:
        by.setdefault(row["formula"], []).append(row)
    return by


def _bundled_density_sites(name: str, output: Path) -> list[dict]:
    from tarvik.predict.run import Settings, predict

    density, valence = example_density(name)
    settings = Settings(structure=example_files(name)[0], density=density, zval=valence, output=output)
    record = predict(settings, log=lambda line: None).record
    return record["sites"] + record["stationary_points"]


@needs_qe
@pytest.mark.parametrize("name, formula", [("cu", "Cu"), ("si", "Si")])
def test_from_cifs_alone_qe_gives_the_bundled_examples_sites(from_cifs, name, formula, tmp_path):
    code, out = from_cifs
    assert code == 1  # the broken CIF
    ours = _sites_by_crystal(read_jsonl(out / "sites.jsonl"))[formula]
    bundled = _bundled_density_sites(name, tmp_path)
    assert {(row["model"], row["grid"]) for row in ours} == {("uep", "dft")}
    assert [(s["kind"], s["wyckoff"], s["multiplicity"]) for s in ours] == [
        (s["kind"], s["wyckoff"], s["multiplicity"]) for s in bundled
    ]
    for site, twin in zip(ours, bundled):  # the same orbit, whichever of its positions stands for it
        offsets = (np.array(twin["equivalent_frac"]) - site["frac"] + 0.5) % 1.0 - 0.5
        assert np.min(np.abs(offsets).max(axis=1)) < 1e-3
    # The examples used other k-point grids and, for silicon, fixed occupations.
    np.testing.assert_allclose(
        [s["relative_energy_eV"] for s in ours], [s["relative_energy_eV"] for s in bundled], rtol=0.02, atol=0.05
    )


@needs_qe
def test_broken_cif_is_reported_and_the_rest_finish(from_cifs):
    _, out = from_cifs
    assert read_status(out) == {"Broken": "failed", "Cu": "done", "Si": "done"}
    assert "no structures" in (out / "crystals.csv").read_text()
    kept = list((out / "crystals").iterdir())
    assert len(kept) == 2 and all((k / "dft" / "density.cube").is_file() for k in kept)
    assert not (out / ".scratch").exists()


def _distinct_copies(folder: Path, n: int) -> None:
    """n crystals with distinct content: the bundled ones, a comment line of each grid changed."""
    for i in range(n):
        name = ("cu", "si")[i % 2]
        target = folder / f"X{i}"
        target.mkdir()
        shutil.copy(EXAMPLES[name] / CIFS[name], target / f"X{i}.cif")
        lines = (EXAMPLES[name] / f"{name}_potential.cube").read_text().split("\n", 2)
        (target / f"X{i}_potential.cube").write_text("\n".join([lines[0], f"copy {i}", lines[2]]))


def test_killed_batch_restarts_without_redoing_finished_crystals(tmp_path):
    n = 4
    _distinct_copies(tmp_path, n)
    out = tmp_path / "out"
    inputs = [str(tmp_path / f"X{i}" / f"X{i}.cif") for i in range(n)]
    command = [sys.executable, "-m", "tarvik", "batch", *inputs, "--workers", "1", "--out", str(out)]
    first = subprocess.Popen(command, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while not any((out / "crystals").glob("*/outcome.json")) and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        os.killpg(first.pid, signal.SIGKILL)
        first.wait()
    finished = len(list((out / "crystals").glob("*/outcome.json")))
    assert 1 <= finished < n

    assert batch(*inputs, "--workers", 1, "--out", out) == 0
    statuses = list(read_status(out).values())
    assert (statuses.count("cached"), statuses.count("done")) == (finished, n - finished)
    assert len(list((out / "crystals").iterdir())) == n
    assert {row["crystal"] for row in read_jsonl(out / "sites.jsonl")} == {f"X{i}" for i in range(n)}
