"""Ctrl-C ends the long loops of the modules with KeyboardInterrupt while they run, not
after the minute (or the days) they would take; and a range integration over an energy
grid numpy could not even allocate is refused at once, with numpy's MemoryError."""

import signal
import textwrap
import time

import pytest

from subprocess_run import start_snippet

# Each call runs for a minute or more when left alone.
LONG_CALLS = {
    "candidate search": """
        from pymatgen.core import Lattice, Structure
        from tarvik.symmetry import SymmetryEngine
        engine = SymmetryEngine(Structure.from_spacegroup("Fm-3m", Lattice.cubic(3.61), ["Cu"],
                                                          [[0, 0, 0]]))
        call = lambda: engine.get_interstitial_candidates(215)
    """,
    "range integration": """
        from tarvik.implantation import MATERIAL_PROPERTIES, compute_range
        call = lambda: compute_range(1e8, MATERIAL_PROPERTIES["Cu"])
    """,
    "implantation depth": """
        from tarvik.implantation import get_implantation_depth
        call = lambda: get_implantation_depth(1e8, "Cu")
    """,
}

RUN = """
try:
    print("calling", flush=True)
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""


@pytest.mark.parametrize("setup", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_ctrl_c_ends_the_call(setup):
    child = start_snippet(textwrap.dedent(setup) + RUN)
    try:
        while (line := child.stdout.readline()) not in ("calling\n", ""):
            pass
        time.sleep(3.0)  # past the setup, well inside the loop
        child.send_signal(signal.SIGINT)
        # Left alone the call would run far beyond this bound.
        out, err = child.communicate(timeout=15)
    finally:
        child.kill()
        child.wait()
    assert (line, out, child.returncode) == ("calling\n", "interrupted\n", 0), err[-2000:]


# numpy.arange(E_min, E, 0.05) needs 8 bytes a point, terabytes here; the messages are
# numpy's own for those grids.
@pytest.mark.parametrize("call, message", [
    ("compute_range(1e12, MATERIAL_PROPERTIES['Cu'])",
     "Unable to allocate 146. TiB for an array with shape (19999999999998,) and data type float64"),
    ("compute_range(1e10, MATERIAL_PROPERTIES['Cu'], E_min=5.0)",
     "Unable to allocate 1.46 TiB for an array with shape (199999999900,) and data type float64"),
    ("get_implantation_depth(1e12, 'Fe')",
     "Unable to allocate 146. TiB for an array with shape (19999999999998,) and data type float64"),
    ("get_range_lookup(1e11)",
     "Unable to allocate 14.6 TiB for an array with shape (1999999999998,) and data type float64"),
])
def test_unallocatable_energy_grid_raises_numpys_memory_error(call, message):
    from tarvik import implantation

    with pytest.raises(MemoryError) as raised:
        eval(call, vars(implantation))
    assert str(raised.value) == message
