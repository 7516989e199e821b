"""The SLURM road against a real single-node Slurm, started here when Debian's slurm-wlm and munge are installed."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

from tarvik.bundled import example_files

DAEMONS = ("munged", "slurmctld", "slurmd", "sbatch", "sinfo")
START_LIMIT_S = 60
BATCH_LIMIT_S = 300

pytestmark = [
    pytest.mark.skipif(
        os.geteuid() != 0 or any(shutil.which(d) is None and not Path(f"/usr/sbin/{d}").exists() for d in DAEMONS),
        reason="a single-node Slurm needs root and Debian's slurm-wlm and munge",
    ),
    pytest.mark.external_programs,
]


def _munge_works() -> bool:
    encoded = subprocess.run(["munge", "-n"], capture_output=True)
    return encoded.returncode == 0 and subprocess.run(["unmunge"], input=encoded.stdout,
                                                      capture_output=True).returncode == 0


def _slurm_conf(folder: Path) -> Path:
    host, cores = socket.gethostname().split(".")[0], os.cpu_count()
    conf = folder / "slurm.conf"
    conf.write_text(
        f"ClusterName=tarvik\nSlurmctldHost={host}\nSlurmUser=root\nAuthType=auth/munge\n"
        "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nMpiDefault=none\nReturnToService=2\n"
        "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
        f"SlurmctldPidFile={folder}/slurmctld.pid\nSlurmdPidFile={folder}/slurmd.pid\n"
        f"SlurmdSpoolDir={folder}/spool\nStateSaveLocation={folder}/state\n"
        f"SlurmctldLogFile={folder}/slurmctld.log\nSlurmdLogFile={folder}/slurmd.log\n"
        f"NodeName={host} CPUs={cores} RealMemory=4000 State=UNKNOWN\n"
        "PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n"
    )
    return conf


@pytest.fixture(scope="module")
def slurm(tmp_path_factory):
    """A controller and a node on this machine, stopped afterwards; munged too if this fixture started it."""
    folder = tmp_path_factory.mktemp("slurm")
    started = []
    if not _munge_works():
        Path("/run/munge").mkdir(exist_ok=True)
        shutil.chown("/run/munge", "munge", "munge")
        subprocess.run(["su", "-s", "/bin/sh", "munge", "-c", "/usr/sbin/munged"], check=True,
                       env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
        started.append(Path("/run/munge/munged.pid"))
    conf = _slurm_conf(folder)
    # The daemons are not ours to sanitise, even when the tests run under the sanitizer build.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"} | {"SLURM_CONF": str(conf)}
    for daemon in ("slurmctld", "slurmd"):
        subprocess.run([f"/usr/sbin/{daemon}"], env=env, check=True)
        started.append(folder / f"{daemon}.pid")
    try:
        deadline = time.monotonic() + START_LIMIT_S
        while "idle" not in subprocess.run(["sinfo", "-h", "-o", "%T"], env=env, capture_output=True, text=True).stdout:
            if time.monotonic() > deadline:
                pytest.skip(f"Slurm did not come up within {START_LIMIT_S} s")
            time.sleep(0.5)
        yield conf
    finally:
        for pidfile in reversed(started):
            if pidfile.is_file():
                _stop(int(pidfile.read_text()))


def _running(pid: int) -> bool:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def _stop(pid: int) -> None:
    """SIGTERM, then SIGKILL if the daemon is still there after a few seconds."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not _running(pid):
            return
        os.kill(pid, sig)
        deadline = time.monotonic() + 5
        while _running(pid) and time.monotonic() < deadline:
            time.sleep(0.1)


def test_batch_runs_its_crystals_as_slurm_jobs(slurm, tmp_path, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", str(slurm))
    cores = min(2, os.cpu_count())
    params = tmp_path / "slurm.toml"
    params.write_text(
        '[cluster]\nkind = "slurm"\nworkers = 1\nmpi_ranks = 1\n'
        f'[cluster.jobqueue]\nqueue = "debug"\ncores = {cores}\nmemory = "3GB"\nwalltime = "00:10:00"\n'
        f'log_directory = "{tmp_path / "jobs"}"\n'
    )
    cu = example_files("cu")[0].parent / "Cu.cif"
    command = [sys.executable, "-m", "tarvik", "batch", str(cu), "--params", str(params), "--out", str(tmp_path / "out")]
    run = subprocess.Popen(command, start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = run.communicate(timeout=BATCH_LIMIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        pytest.fail(f"the batch on Slurm did not finish within {BATCH_LIMIT_S} s:\n{run.communicate()[0]}")
    assert run.returncode == 0, output
    lowest = json.loads((tmp_path / "out" / "sites.jsonl").read_text().splitlines()[0])
    assert (lowest["crystal"], lowest["wyckoff"], lowest["kind"]) == ("Cu", "4b", "minimum")
    job_logs = "".join(p.read_text() for p in (tmp_path / "jobs").glob("*.err"))
    assert "Registered to" in job_logs  # the worker that ran it was a Slurm job
