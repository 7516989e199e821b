"""How a batch is set up: its parameter file, cluster shape, job scripts, crystals and cache keys."""

import shutil

import pytest

from tarvik.batch.cluster import jobqueue_cluster, local_shape
from tarvik.batch.crystals import gather, task_key
from tarvik.batch.params import ClusterParams, read_params
from tarvik.bundled import example_files

CU_FOLDER = example_files("cu")[0].parent


@pytest.mark.parametrize(
    "workers, ranks, tasks, cores, expected",
    [
        (None, None, 200, 2, (2, 1)),  # many crystals: a single-rank worker per core
        (None, None, 1, 8, (1, 8)),  # one crystal: all cores to its MPI run
        (None, None, 3, 8, (3, 2)),
        (2, None, 10, 8, (2, 4)),
        (None, 2, 10, 8, (4, 2)),
    ],
)
def test_local_cluster_fills_the_cores_without_oversubscribing(workers, ranks, tasks, cores, expected):
    assert local_shape(ClusterParams(workers=workers, mpi_ranks=ranks), tasks, cores) == expected


@pytest.mark.parametrize("workers, ranks", [(1, 3), (2, 2), (3, None)])
def test_oversubscription_is_refused(workers, ranks):
    with pytest.raises(ValueError, match="processes on 2 cores"):
        local_shape(ClusterParams(workers=workers, mpi_ranks=ranks), 10, 2)


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("slurm", ["#SBATCH -p short", "#SBATCH --cpus-per-task=8", "#SBATCH -t 02:00:00"]),
        ("pbs", ["#PBS -q short", "#PBS -l select=1:ncpus=8", "#PBS -l walltime=02:00:00"]),
    ],
)
def test_jobqueue_workers_hold_the_cores_of_one_crystal_each(kind, expected):
    options = {"queue": "short", "cores": 8, "walltime": "02:00:00", "scheduler_options": {"dashboard_address": None}}
    params = ClusterParams(kind=kind, mpi_ranks=4, jobqueue=options)
    cluster = jobqueue_cluster(params, ranks=4)
    try:
        script = cluster.job_script()
    finally:
        cluster.close()
    for line in expected + ["--nworkers 2", "--nthreads 4", "--resources crystal=1"]:
        assert line in script


def test_jobqueue_cores_must_hold_whole_mpi_runs():
    with pytest.raises(ValueError, match="cores = 6 is not a multiple of mpi_ranks = 4"):
        jobqueue_cluster(ClusterParams(kind="slurm", jobqueue={"cores": 6}), ranks=4)


def test_parameter_file_sets_every_table(tmp_path):
    (tmp_path / "p.toml").write_text(
        '[dft]\nkspacing = 0.2\npseudo_dir = "mine"\n[dft.pseudopotentials]\nMn = "Mn.x.UPF"\n'
        '[predict]\ntemperature = 10.0\n[fields]\ndirection = [1, 0, 0]\n[cluster]\nkind = "slurm"\nworkers = 3\n[cluster.jobqueue]\nqueue = "q"\n'
    )
    params = read_params(tmp_path / "p.toml")
    assert params.dft.kspacing == 0.2 and params.dft.pseudo_dirs == [tmp_path / "mine"]
    assert params.dft.pseudopotentials == {"Mn": "Mn.x.UPF"}
    assert params.predict == {"temperature": 10.0}
    assert params.fields == {"direction": (1, 0, 0)}
    assert (params.cluster.kind, params.cluster.workers, params.cluster.jobqueue) == ("slurm", 3, {"queue": "q"})


@pytest.mark.parametrize(
    "text, message",
    [
        ("[dtf]\n", "unknown table.* dtf"),
        ("[predict]\ngrid = 'x.cube'\n", "'grid' is not a setting a batch takes"),
        ("[fields]\nmagnet = 1\n", r"\[fields\]: unknown key\(s\) magnet"),
        ("[dft]\nkspaceing = 0.2\n", r"\[dft\]: unknown key\(s\) kspaceing"),
        ('[cluster]\nkind = "sge"\n', "'sge' is not one of local, scheduler, slurm, pbs"),
        ('[cluster]\nkind = "scheduler"\n', "needs an address"),
        ("[cluster]\nworkers = 0\n", "workers must be a whole number of at least 1, got 0"),
        ("[dft\n", "not a TOML file"),
    ],
)
def test_bad_parameter_files_are_named(tmp_path, text, message):
    (tmp_path / "p.toml").write_text(text)
    with pytest.raises(ValueError, match=message):
        read_params(tmp_path / "p.toml")


def test_grids_beside_structures_are_paired(tmp_path):
    shutil.copy(CU_FOLDER / "Cu.cif", tmp_path / "Cu.cif")
    shutil.copy(CU_FOLDER / "POSCAR", tmp_path / "POSCAR")
    crystals = gather([CU_FOLDER / "Cu.cif", tmp_path])
    assert [(c.name, c.grid and c.grid.name) for c in crystals] == [
        ("cu-Cu", "cu_potential.cube"), (f"{tmp_path.name}-Cu", None), ("POSCAR", None),
    ]
    assert all(c.grid is None for c in gather([CU_FOLDER / "Cu.cif"], use_grids=False))


@pytest.mark.parametrize("paths, message", [(["missing.cif"], "no such structure"), ([], "no structure files")])
def test_nothing_to_run_is_an_error(tmp_path, paths, message):
    with pytest.raises((FileNotFoundError, ValueError), match=message):
        gather([tmp_path / p for p in paths] or [tmp_path])


def test_cache_key_follows_content_and_settings_not_names(tmp_path):
    shutil.copy(CU_FOLDER / "Cu.cif", tmp_path / "Renamed.cif")
    original, = gather([CU_FOLDER / "Cu.cif"], use_grids=False)
    renamed, = gather([tmp_path / "Renamed.cif"])
    settings = {"predict": {}}
    assert task_key(original, settings) == task_key(renamed, settings)
    assert task_key(original, settings) != task_key(original, {"predict": {"temperature": 10.0}})
    with_grid, = gather([CU_FOLDER / "Cu.cif"])
    assert task_key(with_grid, settings) != task_key(original, settings)


@pytest.mark.parametrize(
    "args, message",
    [
        (["--workers", "3", "--mpi-ranks", "1"], "3 workers × 1 MPI ranks = 3 processes on"),
        (["--params", "missing.toml"], "parameter file not found: missing.toml"),
        (["--workers", "0"], "workers must be a whole number of at least 1, got 0"),
    ],
)
def test_command_refuses_a_bad_set_up_before_starting_a_cluster(args, message, capsys, monkeypatch):
    from tarvik.cli import main

    monkeypatch.setattr("tarvik.batch.cluster.usable_cores", lambda: 2)
    assert main(["batch", str(CU_FOLDER / "Cu.cif"), *args]) == 1
    assert message in capsys.readouterr().err
