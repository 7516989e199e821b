"""A whole batch: one Dask task per crystal, a line per finished crystal, the tables at the end."""

from __future__ import annotations

import dataclasses
import shutil
import time
from pathlib import Path

from .cluster import connect
from .crystals import Crystal, task_key
from .params import BatchParams
from .table import CRYSTAL_COLUMNS, STATUS_COLUMNS, site_table, status_table, write_csv, write_jsonl
from .task import run_crystal

# How a crystal is run, not what it gives: left out of the cache key.
_RUN_ONLY = ("mpi_ranks", "pw_command", "pp_command", "mpirun_command")


@dataclasses.dataclass
class BatchResult:
    outcomes: list[dict]
    tables: list[Path]
    seconds: float

    def count(self, status: str) -> int:
        return sum(o["status"] == status for o in self.outcomes)


def keys_of(crystals: list[Crystal], params: BatchParams) -> list[str]:
    dft = {k: v for k, v in dataclasses.asdict(params.dft).items() if k not in _RUN_ONLY}
    return [
        task_key(c, {"predict": params.predict, "fields": params.fields} | ({} if c.grid else {"dft": dft}))
        for c in crystals
    ]


def run_batch(crystals: list[Crystal], params: BatchParams, output: Path, report=print) -> BatchResult:
    from dask.distributed import as_completed

    started = time.perf_counter()
    output.mkdir(parents=True, exist_ok=True)
    # Scratch of a batch that was killed; finished crystals are never in it.
    shutil.rmtree(output / ".scratch", ignore_errors=True)
    (output / ".scratch").mkdir()
    (output / "crystals").mkdir(exist_ok=True)
    keys = keys_of(crystals, params)
    client, ranks, description, resources = connect(params.cluster, len(crystals))
    try:
        report(f"[Batch] {len(crystals)} crystal(s) on {description}")
        dft = dataclasses.replace(params.dft, mpi_ranks=ranks)
        futures = {
            client.submit(
                run_crystal, crystal, key, output.resolve(), dft, params.predict, params.fields,
                key=f"tarvik-{crystal.name}-{key[:12]}", resources=resources, pure=False,
            ): index
            for index, (crystal, key) in enumerate(zip(crystals, keys))
        }
        outcomes: list[dict | None] = [None] * len(crystals)
        for done, future in enumerate(as_completed(futures), start=1):
            index = futures[future]
            try:
                outcome = future.result()
            except Exception as exc:  # the worker itself died on this crystal (a crash, memory), three times
                crystal = crystals[index]
                outcome = {"name": crystal.name, "source": str(crystal.structure), "key": keys[index],
                           "status": "failed", "reason": f"worker lost: {exc}"}
            outcomes[index] = outcome
            report(f"[{done}/{len(crystals)}] {_line(outcome)}")
    finally:
        _close(client)
    tables = [output / "sites.csv", output / "sites.jsonl", output / "crystals.csv"]
    rows = site_table(outcomes, output.resolve())
    write_csv(tables[0], rows, CRYSTAL_COLUMNS)
    write_jsonl(tables[1], rows)
    write_csv(tables[2], status_table(outcomes, output.resolve()), STATUS_COLUMNS)
    shutil.rmtree(output / ".scratch", ignore_errors=True)
    return BatchResult(outcomes, tables, time.perf_counter() - started)


def _line(outcome: dict) -> str:
    name = outcome["name"]
    if outcome["status"] == "failed":
        return f"{name}: failed: {outcome['reason'].splitlines()[0]}"
    minima = [s for s in outcome["sites"] if s["kind"] == "minimum"]
    others = len(outcome["sites"]) - len(minima)
    what = "finished earlier" if outcome["status"] == "cached" else f"{outcome['seconds']:.1f} s"
    lowest = f", lowest {minima[0]['wyckoff']} at ({', '.join(f'{x:.3f}' for x in minima[0]['frac'])})" if minima else ""
    return (f"{name} ({outcome['formula']}, {outcome['spacegroup']}): {len(minima)} site(s){lowest}, "
            f"{others} saddle point(s) or maxima; {what}")


def _close(client) -> None:
    """Workers first, then the scheduler: the other way round they complain of a lost heartbeat."""
    cluster = client.cluster
    if cluster is not None:
        cluster.close()
    client.close()
