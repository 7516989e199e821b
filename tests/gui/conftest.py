"""Fixtures of the viewer's tests, which run on a real X server.

Qt's offscreen platform cannot host the OpenGL view, so these tests need an
X display with Mesa OpenGL: run them under
``xvfb-run -a -s "-screen 0 1280x1024x24" python -m pytest tests/gui``.
"""

from __future__ import annotations

import os
import sys

import pytest

NEEDS_DISPLAY = (
    "the viewer's GUI tests need an X server with OpenGL; run them under "
    'xvfb-run -a -s "-screen 0 1280x1024x24" python -m pytest'
)


@pytest.fixture(scope="session")
def qapp():
    if not os.environ.get("DISPLAY"):
        pytest.fail(f"DISPLAY is not set: {NEEDS_DISPLAY}", pytrace=False)
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    from PyQt6.QtCore import Qt
    from PyQt6.QtWidgets import QApplication

    app = QApplication.instance()
    if app is None:
        # pyqtgraph keeps compiled shaders per context; every GL view of the
        # session must share one.
        QApplication.setAttribute(Qt.ApplicationAttribute.AA_ShareOpenGLContexts)
        app = QApplication(["tarvik-gui-tests"])
    yield app


@pytest.fixture(autouse=True)
def slot_exceptions(qapp, monkeypatch):
    """Fails the test when an exception escaped a Qt slot or event handler.

    Without an excepthook PyQt6 aborts the process on such an exception.
    """
    caught = []
    monkeypatch.setattr(sys, "excepthook", lambda kind, value, tb: caught.append(value))
    yield caught
    if caught:
        pytest.fail(f"exception raised inside the Qt event loop: {caught[0]!r}")


@pytest.fixture
def vis():
    from tarvik.gui import visualizer

    return visualizer


@pytest.fixture
def viewer(qapp, vis):
    from PyQt6.QtTest import QTest

    widget = vis.StructureVisualizer()
    widget.resize(900, 700)
    widget.show()
    assert QTest.qWaitForWindowExposed(widget)
    yield widget
    widget.rotation_timer.stop()
    widget.close()
    widget.deleteLater()
    qapp.processEvents()


@pytest.fixture
def rock_salt():
    """NaCl, conventional cell: Na-Cl 2.82 A, so no bonds are drawn."""
    from pymatgen.core import Lattice, Structure

    from tarvik.loader import CrystalData

    s = Structure.from_spacegroup("Fm-3m", Lattice.cubic(5.64), ["Na", "Cl"], [[0, 0, 0], [0.5, 0.5, 0.5]])
    return CrystalData.from_structure(s)


@pytest.fixture
def perovskite():
    """Cubic SrTiO3: Ti-O 1.95 A bonds."""
    from pymatgen.core import Lattice, Structure

    from tarvik.loader import CrystalData

    s = Structure.from_spacegroup(
        "Pm-3m", Lattice.cubic(3.905), ["Sr", "Ti", "O"], [[0, 0, 0], [0.5, 0.5, 0.5], [0.5, 0.5, 0]]
    )
    return CrystalData.from_structure(s)
