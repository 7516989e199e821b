"""Opening the results window on a run record, from `tarvik view` and `tarvik predict --show`."""

from __future__ import annotations

import sys
from pathlib import Path

# The application lives as long as the process: Qt ends with it.
_APPLICATION = []


def application():
    """The running QApplication, or a new one that can host several GL views."""
    from PyQt6.QtCore import Qt
    from PyQt6.QtWidgets import QApplication

    app = QApplication.instance()
    if app is None:
        # pyqtgraph keeps compiled shaders per context; every GL view must share one.
        QApplication.setAttribute(Qt.ApplicationAttribute.AA_ShareOpenGLContexts)
        app = QApplication(sys.argv[:1])
        _APPLICATION.append(app)
    return app


def open_window(record: dict, source: Path | None = None):
    """A shown results window; the caller runs the event loop or takes a screenshot."""
    from PyQt6.QtTest import QTest

    from tarvik.gui.results_window import ResultsWindow

    application()
    window = ResultsWindow(record, source)
    window.resize(1280, 800)
    window.show()
    QTest.qWaitForWindowExposed(window)
    return window


def screenshot(window, path: Path) -> Path:
    from PyQt6.QtTest import QTest

    # A few event-loop turns let the GL view, its text and the overlay paint.
    QTest.qWait(300)
    return window.save_screenshot(path)


def newest_record(folder: Path) -> Path | None:
    records = sorted(folder.glob("*_run.json"), key=lambda path: path.stat().st_mtime)
    return records[-1] if records else None


def show_run(output: Path) -> int:
    """Shows the run recorded last in `output` until the window is closed.

    Without a usable display it says why in one line and returns 0: the run
    itself succeeded and its files are written.
    """
    from tarvik.gui.display import display_problem
    from tarvik.gui.run_record import load_record

    record_path = newest_record(output)
    problem = display_problem() if record_path else f"no run record (*_run.json) in {output}"
    if problem:
        later = f"; open it later with: tarvik view {record_path}" if record_path else ""
        print(f"Results window not shown: {problem}{later}")
        return 0
    window = open_window(load_record(record_path), record_path)  # noqa: F841 - kept alive while the loop runs
    return application().exec()
