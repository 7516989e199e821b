"""The QE step: pseudopotential choice, derived settings, and the errors a user meets."""

import shutil
import stat
from pathlib import Path

import numpy as np
import pytest

from tarvik.dft.errors import DFTError
from tarvik.dft.pseudo import DEBIAN_PSEUDO_DIR, Pseudo, choose, read_header
from tarvik.dft.settings import DFTSettings

needs_debian_set = pytest.mark.skipif(
    not (DEBIAN_PSEUDO_DIR / "Cu.pz-d-rrkjus.UPF").is_file(), reason="quantum-espresso-data is not installed"
)
def needs_qe(test):
    """Runs Quantum ESPRESSO: skipped where it is not installed, and left out of the sanitizer pass."""
    missing = pytest.mark.skipif(shutil.which("pw.x") is None, reason="Quantum ESPRESSO is not installed")
    return pytest.mark.external_programs(missing(test))

FCC_A = 3.6142776  # Å, the bundled copper example's lattice constant


def fake_upf(folder: Path, name: str, element: str, functional: str, kind: str = "NC") -> Path:
    path = folder / name
    path.write_text(
        f'<UPF version="2.0.1">\n<PP_INFO>\n</PP_INFO>\n<PP_HEADER element="{element}" pseudo_type="{kind}" '
        f'functional="{functional}" wfc_cutoff="4.5e1" rho_cutoff="3.6e2" has_so="F"/>\n</UPF>\n'
    )
    return path


@needs_debian_set
@pytest.mark.parametrize(
    "name, element, family, ultrasoft, wfc",
    [
        ("Cu.pz-d-rrkjus.UPF", "Cu", "LDA", True, 0.0),
        ("Si.pz-vbc.UPF", "Si", "LDA", False, 0.0),
        ("Fe.pbe-spn-rrkjus_psl.0.2.1.UPF", "Fe", "PBE", True, 63.926),
        ("Rh.pbe-rrkjus_lb.UPF", "Rh", "PBE", True, 0.0),  # version 1 layout
        ("O.pbesol-n-kjpaw_psl.0.1.UPF", "O", "PBEsol", True, 46.596),
    ],
)
def test_header_fields_of_both_upf_layouts(name, element, family, ultrasoft, wfc):
    pseudo = read_header(DEBIAN_PSEUDO_DIR / name)
    assert (pseudo.element, pseudo.family, pseudo.ultrasoft) == (element, family, ultrasoft)
    assert pseudo.wfc_cutoff_ry == pytest.approx(wfc, abs=1e-3)


@needs_debian_set
def test_fully_relativistic_files_are_passed_over():
    assert read_header(DEBIAN_PSEUDO_DIR / "Pt.rel-pz-n-rrkjus.UPF") is None


@needs_debian_set
@pytest.mark.parametrize(
    "elements, expected",
    [
        (["Cu"], {"Cu": "Cu.pz-d-rrkjus.UPF"}),  # the bundled examples' files
        (["Si"], {"Si": "Si.pz-vbc.UPF"}),
        (["Fe", "O"], {"Fe": "Fe.pz-nd-rrkjus.UPF", "O": "O.pz-kjpaw.UPF"}),
        (["N", "Ge"], {"N": "N.pbe-kjpaw.UPF", "Ge": "Ge.pbe-kjpaw.UPF"}),  # only PBE covers both
    ],
)
def test_one_functional_for_every_element(elements, expected):
    chosen = choose(elements, [DEBIAN_PSEUDO_DIR])
    assert {el: p.path.name for el, p in chosen.items()} == expected


@needs_debian_set
def test_users_folder_comes_first_and_sets_the_functional(tmp_path):
    fake_upf(tmp_path, "Mn.my.UPF", "Mn", "PBE")
    chosen = choose(["Mn", "O"], [tmp_path, DEBIAN_PSEUDO_DIR])
    assert chosen["Mn"].path == tmp_path / "Mn.my.UPF"
    assert chosen["O"].family == "PBE"


@needs_debian_set
@pytest.mark.parametrize(
    "elements, named, message",
    [
        (["Mn", "F", "Cu"], {}, "no pseudopotential for Mn, F"),
        (["Co", "Al"], {}, "no single exchange-correlation functional"),
        (["Cu"], {"Cu": "Cu.nowhere.UPF"}, "'Cu.nowhere.UPF' for Cu not found"),
        (["Cu"], {"Cu": "Si.pz-vbc.UPF"}, "not a usable UPF pseudopotential for Cu"),
    ],
)
def test_missing_or_mismatched_pseudopotentials_are_named(elements, named, message):
    with pytest.raises(DFTError, match=message) as caught:
        choose(elements, [DEBIAN_PSEUDO_DIR], named)
    if "no pseudopotential" in message:
        assert "--pseudo-dir" in str(caught.value)


def _pseudo(ultrasoft, wfc=0.0, rho=0.0):
    return Pseudo(Path("x.UPF"), "X", "LDA", ultrasoft, wfc, rho)


@pytest.mark.parametrize(
    "given, pseudos, expected",
    [
        ({}, [_pseudo(False)], (30.0, 120.0)),  # nothing suggested: fallback, dual 4
        ({}, [_pseudo(False), _pseudo(True)], (30.0, 240.0)),  # one ultrasoft file: dual 8
        ({}, [_pseudo(True, 45.0, 500.0), _pseudo(False, 50.0)], (50.0, 500.0)),  # largest suggestions
        ({"ecutwfc": 25.0}, [_pseudo(True, 45.0)], (25.0, 200.0)),
        ({"ecutwfc": 25.0, "ecutrho": 100.0}, [_pseudo(True, 45.0, 500.0)], (25.0, 100.0)),
    ],
)
def test_cutoffs_from_suggestions_or_given(given, pseudos, expected):
    assert DFTSettings(**given).cutoffs(pseudos) == expected


@pytest.mark.parametrize(
    "lattice, kspacing, expected",
    [
        (FCC_A / 2 * np.array([[-1, 0, 1], [0, 1, 1], [-1, 1, 0]]), 0.38, (8, 8, 8)),  # |b| = 3.011 Å⁻¹
        (FCC_A / 2 * np.array([[-1, 0, 1], [0, 1, 1], [-1, 1, 0]]), 0.5, (7, 7, 7)),
        (np.diag([5.0, 10.0, 2 * np.pi]), 0.2, (7, 4, 5)),  # 1.2566, 0.6283, exactly 1.0 Å⁻¹
    ],
)
def test_kpoint_grid_from_spacing(lattice, kspacing, expected):
    assert DFTSettings(kspacing=kspacing).kpoint_grid(lattice) == expected


def _silicon():
    from pymatgen.core import Structure

    from tarvik.bundled import example_files

    return Structure.from_file(example_files("si")[0])


def _script(folder: Path, body: str) -> str:
    path = folder / "fake-pp.x"
    path.write_text(f"#!/bin/sh\n{body}\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


TINY = {"ecutwfc": 12.0, "kspacing": 1.0, "occupations": "fixed"}


@needs_qe
@needs_debian_set
@pytest.mark.parametrize(
    "change, message",
    [
        ({"pw_command": "pw-missing.x"}, "pw-missing.x not found on PATH; install Quantum ESPRESSO"),
        ({"electron_maxstep": 1, "conv_thr": 1e-12}, "SCF did not converge .*\n.*"),
        ({"pp_command": "fail"}, r"fake-pp.x failed \(exit code 3\).*\n.*no plot"),
        ({"pp_command": "quiet"}, "pp.x wrote no density.cube"),
    ],
)
def test_qe_failures_say_what_went_wrong(tmp_path, change, message):
    from tarvik.dft.qe import run_dft

    scripts = {"fail": "echo 'no plot made'; exit 3", "quiet": "exit 0"}
    if change.get("pp_command") in scripts:
        change = {"pp_command": _script(tmp_path, scripts[change["pp_command"]])}
    with pytest.raises(DFTError, match=message):
        run_dft(_silicon(), tmp_path / "run", DFTSettings(**TINY, **change))


@needs_qe
@needs_debian_set
@pytest.mark.skipif(shutil.which("mpirun") is None, reason="Open MPI is not installed")
def test_two_mpi_ranks_give_density_and_potential_on_the_cell(tmp_path):
    from tarvik.dft.qe import run_dft
    from tarvik.predict.cube_cell import read_cube_header

    silicon = _silicon()
    result = run_dft(silicon, tmp_path, DFTSettings(**TINY, potential=True, mpi_ranks=2))
    assert set(result.cubes) == {"density", "potential"}
    for cube in result.cubes.values():
        cell = read_cube_header(cube).cell
        np.testing.assert_allclose(cell @ cell.T, silicon.lattice.matrix @ silicon.lattice.matrix.T, atol=1e-4)
    assert (result.functional, result.kpoints) == ("LDA", (3, 3, 3))
    assert sorted(p.name for p in result.pseudo_dir.iterdir()) == ["Si.pz-vbc.UPF"]
    assert "running on     2 processors" in (tmp_path / "scf.out").read_text()
    assert not (tmp_path / "qe-scratch").exists()
