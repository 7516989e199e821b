"""Results window speed: its batched scene side by side with the viewer widget's own scene.

Run on an X server with Mesa OpenGL:

    xvfb-run -a -s "-screen 0 1280x1024x24" .venv/bin/python bench/bench_results_window.py

For supercells of cubic SrTiO3 with 1,000 and 3,000 atoms and three muon
sites it prints, for the widget's scene (one mesh item per atom) and for the
batched one (one merged mesh, one line item for the bonds):
load_structure plus the first frame, and the time of one frame while the
camera turns (each frame drawn with glFinish).  Then the window's own work
on the copper record of a real run: finding every equivalent position of
each site in the drawn cell, and selecting a site (markers, labels, details),
as a share of one frame.
"""

import sys
import time

import numpy as np
from PyQt6.QtCore import Qt
from PyQt6.QtTest import QTest
from PyQt6.QtWidgets import QApplication

from bench_visualizer import muon_sites, perovskite

SIZES = {1000: (5, 5, 8), 3000: (10, 10, 6)}
TURN_FRAMES = 30


def frame(view):
    """One frame of the 3D view, drawn to the end."""
    from OpenGL import GL

    view.makeCurrent()
    view.paintGL()
    GL.glFinish()
    view.doneCurrent()


def load_and_first_frame(viewer, crystal, sites, dims):
    start = time.perf_counter()
    viewer.load_structure(crystal, sites, 0, dims)
    frame(viewer.view)
    return time.perf_counter() - start


def turning_frame(viewer):
    view = viewer.view
    start = time.perf_counter()
    for _ in range(TURN_FRAMES):
        view.opts["azimuth"] = (view.opts["azimuth"] + 2) % 360
        frame(view)
    return (time.perf_counter() - start) / TURN_FRAMES


def shown(widget):
    widget.resize(1000, 700)
    widget.show()
    QTest.qWaitForWindowExposed(widget)
    QTest.qWait(100)
    return widget


def scenes():
    from tarvik.gui.batched_view import BatchedStructureView
    from tarvik.gui.visualizer import StructureVisualizer

    return {"widget": shown(StructureVisualizer()), "batched": shown(BatchedStructureView())}


def best(fn, repeats):
    return min(fn() for _ in range(repeats))


def window_work():
    """Share of one frame taken by the window's own work on a real copper run."""
    import tempfile
    from pathlib import Path

    from tarvik.gui.demo import predict_example
    from tarvik.gui.launch import open_window
    from tarvik.gui.run_record import load_record

    with tempfile.TemporaryDirectory() as scratch:
        path = predict_example("cu", Path(scratch))
        window = open_window(load_record(path), path)
    QTest.qWait(200)
    t_frame = best(lambda: turning_frame(window.scene), 2)

    def timed(fn):
        start = time.perf_counter()
        fn()
        return time.perf_counter() - start

    t_copies = best(lambda: timed(lambda: window.markers(window.cell)), 5)
    rows = len(window.sites)
    t_select = best(lambda: timed(lambda: [window.select_site(r) for r in range(rows)]) / rows, 5)
    print(f"\nwindow's own work on copper ({rows} sites, {window.cell.name}), one frame {t_frame * 1e3:.1f} ms:")
    print(f"  equivalent positions of every site  {t_copies * 1e3:6.2f} ms  {t_copies / t_frame:6.1%} of a frame")
    print(f"  selecting a site (markers, details) {t_select * 1e3:6.2f} ms  {t_select / t_frame:6.1%} of a frame")
    window.close()


def main():
    QApplication.setAttribute(Qt.ApplicationAttribute.AA_ShareOpenGLContexts)
    app = QApplication(sys.argv[:1])
    crystal = perovskite()
    sites = muon_sites(crystal)
    viewers = scenes()

    print(f"{'atoms':>6} {'scene':>8} {'load + first frame':>19} {'frame':>9} {'frames/s':>9}")
    results = {}
    for atoms, dims in SIZES.items():
        for name, viewer in viewers.items():
            repeats = 1 if name == "widget" and atoms > 1000 else 2
            t_load = best(lambda: load_and_first_frame(viewer, crystal, sites, dims), repeats)
            assert len(viewer.last_render_data[0]) == atoms
            t_frame = best(lambda: turning_frame(viewer), repeats)
            results[atoms, name] = (t_load, t_frame)
            print(f"{atoms:>6} {name:>8} {t_load * 1e3:>16.0f} ms {t_frame * 1e3:>6.1f} ms {1 / t_frame:>9.1f}")
        (w_load, w_frame), (b_load, b_frame) = results[atoms, "widget"], results[atoms, "batched"]
        print(f"{'':>6} {'ratio':>8} {w_load / b_load:>17.1f}x {w_frame / b_frame:>7.1f}x")
    for viewer in viewers.values():
        viewer.close()
    window_work()
    app.processEvents()


if __name__ == "__main__":
    main()
