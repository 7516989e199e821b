"""Whether a window with an OpenGL view can be opened here, asked before Qt is started.

Qt aborts the whole process when its platform cannot start (no X server,
a DISPLAY that points nowhere), so the question is put to a child process
first; a run that asked for the window then ends normally with its files
written.
"""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys

PROBE_SECONDS = 30
# Platforms on which Qt runs but cannot host the 3D view.
WINDOWLESS_PLATFORMS = ("offscreen", "minimal", "minimalegl", "linuxfb", "vnc")

_PROBE = """
from PyQt6.QtGui import QOpenGLContext
from PyQt6.QtWidgets import QApplication
app = QApplication(["tarvik-display-probe"])
context = QOpenGLContext()
raise SystemExit(0 if context.create() else 3)
"""


def display_problem() -> str | None:
    """Why no results window can be shown, in a few words, or None when it can."""
    missing = [name for name in ("PyQt6", "pyqtgraph", "OpenGL") if importlib.util.find_spec(name) is None]
    if missing:
        return f"{', '.join(missing)} not installed (pip install 'tarvik[viewer]')"
    platform = os.environ.get("QT_QPA_PLATFORM", "").split(":")[0]
    if platform in WINDOWLESS_PLATFORMS:
        return f"Qt platform '{platform}' (QT_QPA_PLATFORM) cannot show an OpenGL window"
    if sys.platform.startswith("linux") and not platform and not (
        os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
    ):
        return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
    try:
        probe = subprocess.run([sys.executable, "-c", _PROBE], capture_output=True, timeout=PROBE_SECONDS)
    except subprocess.TimeoutExpired:
        return f"the display did not answer within {PROBE_SECONDS} s"
    if probe.returncode == 3:
        return "the display offers no OpenGL"
    if probe.returncode != 0:
        where = os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY") or "the default display"
        return f"Qt cannot open a window on {where}"
    return None
