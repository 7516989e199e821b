"""Open the 3D viewer on a crystal with a couple of example muon sites.

    python -m tarvik.gui.demo [structure file] [--screenshot FILE]

Without a file it shows the bundled copper example with its octahedral and
tetrahedral interstitial sites.  ``--screenshot`` saves the window as a PNG
once it has been drawn, then exits.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

# Fractional positions of the example sites: the octahedral and the
# tetrahedral interstitial of the fcc primitive cell.
EXAMPLE_SITES = ((0.5, 0.5, 0.5), (0.25, 0.25, 0.25))


def example_sites(crystal) -> list:
    from tarvik.physics import DeveVere

    return [DeveVere.from_frac(frac, crystal.lattice_matrix) for frac in EXAMPLE_SITES]


def application():
    """The running QApplication, or a new one that can host several GL views."""
    from PyQt6.QtCore import Qt
    from PyQt6.QtWidgets import QApplication

    app = QApplication.instance()
    if app is None:
        QApplication.setAttribute(Qt.ApplicationAttribute.AA_ShareOpenGLContexts)
        app = QApplication(sys.argv[:1])
    return app


def open_viewer(crystal, sites, selected_idx: int = 0):
    """A shown viewer window holding `crystal` and `sites`."""
    from tarvik.gui.visualizer import StructureVisualizer

    viewer = StructureVisualizer()
    viewer.setWindowTitle(f"Tarvik - {crystal.formula}")
    viewer.resize(1000, 700)
    viewer.load_structure(crystal, sites, selected_idx)
    viewer.show()
    return viewer


def show(crystal, sites) -> int:
    """Show the crystal with its sites until the window is closed."""
    app = application()
    viewer = open_viewer(crystal, sites)  # noqa: F841 - kept alive while the loop runs
    return app.exec()


def save_screenshot(viewer, path: Path) -> None:
    from PyQt6.QtTest import QTest

    QTest.qWaitForWindowExposed(viewer)
    # A few event-loop turns let the GL view and the overlay paint.
    QTest.qWait(300)
    # What the X server shows: QWidget.grab() leaves out the text items that
    # pyqtgraph paints over the GL scene.
    if not viewer.screen().grabWindow(viewer.winId()).save(str(path)):
        raise OSError(f"cannot write the screenshot {path}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m tarvik.gui.demo", description=__doc__.splitlines()[0])
    parser.add_argument("structure", nargs="?", type=Path, help="CIF or POSCAR file (default: bundled copper)")
    parser.add_argument("--screenshot", type=Path, help="save the window as a PNG and exit")
    args = parser.parse_args(argv)

    from tarvik.bundled import example_files
    from tarvik.loader import CrystalData

    crystal = CrystalData.from_file(args.structure or example_files("cu")[0])
    sites = example_sites(crystal)
    app = application()
    viewer = open_viewer(crystal, sites)
    if args.screenshot:
        save_screenshot(viewer, args.screenshot)
        print(f"Saved {args.screenshot}")
        return 0
    return app.exec()


if __name__ == "__main__":
    sys.exit(main())
