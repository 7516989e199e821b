"""The Dask cluster a batch runs on: local processes, an existing scheduler, or SLURM/PBS jobs."""

from __future__ import annotations

import logging
import os

from .params import ClusterParams

# Every worker of a cluster Tarvik starts offers one of these, and every
# crystal takes one: a worker runs one crystal at a time whatever its threads.
RESOURCE = "crystal"


def usable_cores() -> int:
    return len(os.sched_getaffinity(0))


def local_shape(params: ClusterParams, n_tasks: int, cores: int) -> tuple[int, int]:
    """(workers, MPI ranks per crystal) filling the cores without oversubscribing them.

    Many crystals are best served by one single-rank worker per core; fewer
    crystals than cores leave the spare cores to MPI ranks.
    """
    workers = params.workers or max(1, min(cores // (params.mpi_ranks or 1), n_tasks))
    ranks = params.mpi_ranks or max(1, cores // workers)
    if workers * ranks > cores:
        raise ValueError(
            f"{workers} workers × {ranks} MPI ranks = {workers * ranks} processes on {cores} cores; "
            "lower workers or mpi_ranks"
        )
    return workers, ranks


def jobqueue_cluster(params: ClusterParams, ranks: int):
    """A SLURMCluster or PBSCluster whose workers each hold `ranks` cores for one crystal's MPI run."""
    try:
        import dask_jobqueue
    except ImportError:
        raise RuntimeError("a SLURM or PBS cluster needs dask-jobqueue: pip install dask-jobqueue") from None
    options = dict(params.jobqueue)
    cores = options.setdefault("cores", ranks)
    if cores % ranks:
        raise ValueError(f"jobqueue cores = {cores} is not a multiple of mpi_ranks = {ranks}")
    options.setdefault("processes", cores // ranks)
    options.setdefault("memory", f"{2 * cores}GB")
    options["worker_extra_args"] = [*options.get("worker_extra_args", []), "--resources", f"{RESOURCE}=1"]
    kind = {"slurm": dask_jobqueue.SLURMCluster, "pbs": dask_jobqueue.PBSCluster}[params.kind]
    return kind(**options)


def connect(params: ClusterParams, n_tasks: int):
    """(client, MPI ranks per crystal, description, task resources) for the batch."""
    from dask.distributed import Client, LocalCluster

    if params.kind == "scheduler":
        ranks = params.mpi_ranks or 1
        return Client(params.address), ranks, f"scheduler {params.address}", None
    if params.kind in ("slurm", "pbs"):
        ranks = params.mpi_ranks or 1
        cluster = jobqueue_cluster(params, ranks)
        jobs = params.workers or 1
        cluster.scale(jobs=jobs)
        return Client(cluster), ranks, f"{params.kind} {jobs} job(s)", {RESOURCE: 1}
    workers, ranks = local_shape(params, n_tasks, usable_cores())
    cluster = LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, resources={RESOURCE: 1},
        dashboard_address=":0", silence_logs=logging.ERROR,
    )
    return Client(cluster), ranks, f"{workers} local worker(s) × {ranks} MPI rank(s)", {RESOURCE: 1}
