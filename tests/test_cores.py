"""The module cores' own C++ tests (tests/core): built apart from Python, with neither
Python's nor pybind11's headers in reach, and run."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


def tool(name):
    beside = Path(sys.executable).with_name(name)
    return str(beside) if beside.exists() else shutil.which(name)


def test_cores_pass_their_cpp_tests():
    cmake, ninja = tool("cmake"), tool("ninja")
    if cmake is None or ninja is None:
        pytest.skip("the C++ core tests need cmake and ninja")
    build = ROOT / "build" / "core-tests"
    configure = [cmake, "-S", ROOT / "tests" / "core", "-B", build, "-G", "Ninja",
                 f"-DCMAKE_MAKE_PROGRAM={ninja}", "-DCMAKE_BUILD_TYPE=Release"]
    for command in (configure, [cmake, "--build", build, "--parallel", "2"]):
        made = subprocess.run(command, capture_output=True, text=True)
        assert made.returncode == 0, made.stdout + made.stderr
    ran = subprocess.run([build / "core_tests"], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stdout + ran.stderr
