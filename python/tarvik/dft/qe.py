"""Running pw.x and pp.x for one crystal in a folder of its own."""

from __future__ import annotations

import os
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from .errors import DFTError
from .inputs import PLOT_NUMS, SCRATCH, pp_input, pw_input
from .pseudo import choose
from .settings import DFTSettings

LOG_TAIL_LINES = 15
INSTALL_HINT = (
    "install Quantum ESPRESSO (Debian/Ubuntu: apt-get install quantum-espresso quantum-espresso-data "
    "openmpi-bin) or name your own executable in the [dft] table of the parameter file"
)


@dataclass
class DFTResult:
    cubes: dict[str, Path]  # "density" and, if asked, "potential"
    ecutwfc_ry: float
    ecutrho_ry: float
    kpoints: tuple[int, int, int]
    pseudopotentials: dict[str, str]
    pseudo_dir: Path  # the chosen files, and only those
    functional: str
    qe_version: str
    seconds: float


def run_dft(structure, folder: Path, settings: DFTSettings) -> DFTResult:
    """pw.x then pp.x on `structure` (a pymatgen Structure) inside `folder`.

    The folder keeps the inputs, the logs and the cube files; the
    wavefunctions and pp.x's intermediate files are deleted at the end.
    """
    started = time.perf_counter()
    if not structure.is_ordered:
        raise DFTError("the structure has partially occupied sites; a DFT run needs an ordered cell")
    commands = [settings.pw_command, settings.pp_command] + ([settings.mpirun_command] if settings.mpi_ranks > 1 else [])
    for command in commands:
        if shutil.which(command) is None:
            raise DFTError(f"{command} not found on PATH; {INSTALL_HINT}")

    elements = [el.symbol for el in structure.composition.elements]
    pseudos = choose(elements, settings.folders(), settings.pseudopotentials)
    folder.mkdir(parents=True, exist_ok=True)
    # pw.x reads all pseudopotentials from one folder, and the user's and
    # Debian's may both be in use.
    pseudo_dir = folder / "pseudo"
    pseudo_dir.mkdir(exist_ok=True)
    for pseudo in pseudos.values():
        link = pseudo_dir / pseudo.path.name
        if not link.exists():
            link.symlink_to(pseudo.path.resolve())

    (folder / "scf.in").write_text(pw_input(structure, pseudos, settings, "./pseudo"))
    code, log = _run(settings.pw_command, "scf", folder, settings)
    unconverged = log.find("convergence NOT achieved")
    if unconverged >= 0 or (code == 0 and "convergence has been achieved" not in log):
        # The SCF history, not the timing report that follows it.
        history = log[: log.find("\n", unconverged) if unconverged >= 0 else len(log)]
        raise DFTError(
            f"pw.x SCF did not converge in {folder} (raise electron_maxstep or lower mixing_beta); "
            f"last lines of scf.out:\n{_tail(history)}"
        )
    _check(settings.pw_command, "scf", code, log, folder)

    wanted = ["density"] + (["potential"] if settings.potential else [])
    cubes = {}
    for quantity in wanted:
        cube = folder / f"{quantity}.cube"
        (folder / f"{quantity}.pp.in").write_text(pp_input(quantity, cube.name))
        code, pp_log = _run(settings.pp_command, f"{quantity}.pp", folder, settings)
        _check(settings.pp_command, f"{quantity}.pp", code, pp_log, folder)
        if not cube.is_file() or cube.stat().st_size == 0:
            raise DFTError(f"pp.x wrote no {cube.name} (plot_num {PLOT_NUMS[quantity]}); last lines of its log:\n{_tail(pp_log)}")
        (folder / f"{quantity}.dat").unlink(missing_ok=True)
        cubes[quantity] = cube
    shutil.rmtree(folder / SCRATCH, ignore_errors=True)

    ecutwfc, ecutrho = settings.cutoffs(list(pseudos.values()))
    return DFTResult(
        cubes=cubes, ecutwfc_ry=ecutwfc, ecutrho_ry=ecutrho,
        kpoints=settings.kpoint_grid(structure.lattice.matrix),
        pseudopotentials={el: str(p.path) for el, p in pseudos.items()}, pseudo_dir=pseudo_dir,
        functional=next(iter(pseudos.values())).family,
        qe_version=_version(log), seconds=time.perf_counter() - started,
    )


def _run(executable: str, stem: str, folder: Path, settings: DFTSettings) -> tuple[int, str]:
    """(exit code, log) of one QE program reading <stem>.in and writing <stem>.out."""
    command = [executable, "-in", f"{stem}.in"]
    if settings.mpi_ranks > 1:
        root = ["--allow-run-as-root"] if os.geteuid() == 0 else []
        command = [settings.mpirun_command, *root, "-np", str(settings.mpi_ranks), *command]
    env = dict(os.environ, OMP_NUM_THREADS="1")
    with (folder / f"{stem}.out").open("w") as out:
        code = subprocess.run(command, cwd=folder, stdout=out, stderr=subprocess.STDOUT, env=env,
                              stdin=subprocess.DEVNULL).returncode
    return code, (folder / f"{stem}.out").read_text(errors="replace")


def _check(executable: str, stem: str, code: int, log: str, folder: Path) -> None:
    if code != 0:
        raise DFTError(f"{executable} failed (exit code {code}) in {folder}; last lines of {stem}.out:\n{_tail(log)}")


def _tail(log: str) -> str:
    return "\n".join(log.rstrip().splitlines()[-LOG_TAIL_LINES:])


def _version(log: str) -> str:
    for line in log.splitlines():
        if "Program PWSCF" in line:
            return line.split()[2]
    return "unknown"
