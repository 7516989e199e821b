"""Batch throughput on Dask: 200 prediction tasks from potential grids, 1 and 2 workers, against a plain loop.

Each task is one crystal of `tarvik batch` (the bundled copper or silicon
with its own grid, a comment line of the grid changed so that every task is
a distinct file and none is served from the cache). The same tasks run

- in a plain Python loop in this process (no engine at all),
- on a local Dask cluster with 1 worker, and with 2 workers,

each into a fresh output folder. Before the clock starts every worker, and
the loop, runs one warm-up crystal of its own, so imports and first-call
costs are not counted. The engine's overhead per task is the 1-worker wall
time not spent inside the tasks themselves (each task times its own work),
per task, against the mean task of that same run: on a machine shared with
other work this holds where a comparison between runs would not.

    PYTHONPATH=python .venv/bin/python bench/bench_batch.py [tasks]
"""

import sys
import tempfile
import time
from pathlib import Path

import _paths  # noqa: F401

from tarvik.batch.cluster import connect
from tarvik.batch.crystals import gather
from tarvik.batch.params import BatchParams, ClusterParams
from tarvik.batch.runner import keys_of
from tarvik.batch.task import run_crystal
from tarvik.bundled import example_files


def make_crystals(folder: Path, n: int):
    for i in range(n):
        name = ("cu", "si")[i % 2]
        structure, grid = example_files(name)
        target = folder / f"X{i:03d}"
        target.mkdir(parents=True)
        (target / f"X{i:03d}.vasp").write_bytes(structure.read_bytes())
        first, _, rest = grid.read_text().split("\n", 2)
        (target / f"X{i:03d}_potential.cube").write_text(f"{first}\ncopy {i}\n{rest}")
    return gather(sorted(folder.glob("X*/X*.vasp")))


def fresh_output(root: Path, label: str) -> Path:
    out = root / label
    (out / ".scratch").mkdir(parents=True)
    (out / "crystals").mkdir()
    return out


def plain_loop(crystals, keys, params, out, warmup):
    run_crystal(*warmup[0], out, params.dft, params.predict)
    started = time.perf_counter()
    outcomes = [run_crystal(c, k, out, params.dft, params.predict) for c, k in zip(crystals, keys)]
    return time.perf_counter() - started, outcomes


def on_dask(crystals, keys, params, out, workers, warmup):
    from dask.distributed import wait

    client, _, _, resources = connect(ClusterParams(workers=workers), len(crystals))
    try:
        for worker, (crystal, key) in zip(client.scheduler_info()["workers"], warmup):
            client.submit(run_crystal, crystal, key, out, params.dft, params.predict, workers=[worker],
                          resources=resources, pure=False).result()
        started = time.perf_counter()
        futures = [
            client.submit(run_crystal, c, k, out, params.dft, params.predict, resources=resources, pure=False)
            for c, k in zip(crystals, keys)
        ]
        wait(futures)
        wall = time.perf_counter() - started
        outcomes = client.gather(futures)
    finally:
        client.cluster.close()
        client.close()
    return wall, outcomes


def main(n: int) -> None:
    params = BatchParams()
    with tempfile.TemporaryDirectory(prefix="tarvik-bench-batch-") as tmp:
        root = Path(tmp)
        everything = make_crystals(root / "inputs", n + 2)
        keys = keys_of(everything, params)
        warmup, crystals, keys = list(zip(everything[:2], keys[:2])), everything[2:], keys[2:]

        runs = {"plain loop": plain_loop(crystals, keys, params, fresh_output(root, "loop"), warmup)}
        report(n, runs)
        for workers in (1, 2):
            out = fresh_output(root, f"w{workers}")
            runs[f"dask, {workers} worker(s)"] = on_dask(crystals, keys, params, out, workers, warmup)
            report(n, runs)


def report(n: int, runs: dict) -> None:
    """The table so far: the loop first, then each cluster as it finishes."""
    for label, (_, outcomes) in runs.items():
        failed = [o for o in outcomes if o["status"] != "done"]
        if failed:
            raise SystemExit(f"{label}: {len(failed)} task(s) did not finish: {failed[0].get('reason')}")
    loop_wall, loop_outcomes = runs["plain loop"]
    mean_task = sum(o["seconds"] for o in loop_outcomes) / n
    print(f"\n{n} prediction tasks from potential grids (Cu and Si), mean task {mean_task:.2f} s in the loop")
    print(f"{'way':<20}{'wall/s':>10}{'tasks/s':>10}{'vs loop':>10}")
    for label, (wall, _) in runs.items():
        print(f"{label:<20}{wall:>10.1f}{n / wall:>10.2f}{loop_wall / wall:>9.2f}×")
    if len(runs) < 3:
        return
    (one, one_outcomes), two = runs["dask, 1 worker(s)"], runs["dask, 2 worker(s)"][0]
    inside = sum(o["seconds"] for o in one_outcomes)
    overhead = (one - inside) / n
    print(f"2 workers / 1 worker throughput: {one / two:.2f}×")
    print(f"engine overhead per task: {overhead * 1000:.0f} ms ({100 * overhead * n / inside:.1f} % of a task)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 200)
