"""Viewer speed: load_structure and one repaint for 100, 1,000 and 5,000 drawn atoms.

Run on an X server with Mesa OpenGL:

    PYTHONPATH=build/stage-visualizer xvfb-run -a -s "-screen 0 1280x1024x24" \\
        .venv/bin/python bench/bench_visualizer.py

For each size it prints the time of load_structure (one scene item per atom,
as the widget draws them), of one repaint of the 3D view (paintGL with
glFinish), and of the module's own part: _render_model with pyqtgraph's items
replaced by C-level no-op stand-ins, which leaves the C++ geometry (tiling,
bounding box, bond window, nearest atom) and the making of the item
arguments; "share" is its fraction of load_structure.  The same geometry
written in numpy runs side by side; its atoms, bonds and nearest atom must
equal the module's.  Picking is timed both ways too: the
module's projection of all atoms at once, and one Python projection call per
atom (the route taken when the overlay's projection is replaced).
"""

import itertools
import sys
import time
from types import SimpleNamespace

import numpy as np
from PyQt6.QtCore import QPointF, Qt
from PyQt6.QtTest import QTest
from PyQt6.QtWidgets import QApplication

# Supercells of cubic SrTiO3 (5 atoms a cell) giving the drawn atom counts.
SIZES = {100: (5, 2, 2), 1000: (5, 5, 8), 5000: (10, 10, 10)}
REPEATS = 3


def best_of(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def perovskite():
    from pymatgen.core import Lattice, Structure

    from tarvik.loader import CrystalData

    s = Structure.from_spacegroup(
        "Pm-3m", Lattice.cubic(3.905), ["Sr", "Ti", "O"], [[0, 0, 0], [0.5, 0.5, 0.5], [0.5, 0.5, 0]]
    )
    return CrystalData.from_structure(s)


def muon_sites(crystal):
    from tarvik.physics import DeveVere

    return [DeveVere.from_frac(f, crystal.lattice_matrix, is_supercell=True)
            for f in ([0.5, 0.5, 0.25], [0.25, 0.25, 0.25], [0.1, 0.3, 0.5])]


# --- the geometry written with numpy --------------------------------------------

def numpy_geometry(crystal, sites, dims, selected):
    n, lattice = crystal.n_atoms_unit, crystal.lattice_matrix
    cells = itertools.product(*[range(-(d // 2), d - d // 2) for d in dims])
    blocks = [crystal.positions[:n] + np.array(cell) @ lattice for cell in cells]
    positions = np.vstack(blocks)
    symbols = np.tile(crystal.symbols[:n], len(blocks))
    bonds = []
    for i in range(len(positions)):
        window = positions[i + 1 : i + 100]
        d = np.sqrt(np.sum((window - positions[i]) ** 2, axis=1))
        bonds.extend((i, i + 1 + j) for j in np.flatnonzero((d > 0.8) & (d < 2.5)))
    distances = np.linalg.norm(positions - sites[selected].cart_coords, axis=1)
    return positions, symbols, bonds, int(np.argmin(distances))


# --- pyqtgraph's items replaced by no-op stand-ins ------------------------------
# Built from C-level callables (dict, max, list.append) so that what remains of
# _render_model is the module's own work: the C++ geometry and the making of
# the item arguments.

class Item(dict):
    scale = staticmethod(max)
    translate = staticmethod(max)
    setData = staticmethod(dict)
    font = SimpleNamespace(setPointSize=abs, setBold=bool)


STAND_INS = SimpleNamespace(
    GLLinePlotItem=Item, GLMeshItem=Item, GLScatterPlotItem=Item, GLTextItem=Item,
    MeshData=SimpleNamespace(sphere=dict),
)


def geometry_only(vis, crystal, sites, dims):
    items = []
    target = SimpleNamespace(crystal=crystal, sites=sites, selected_site_idx=0, supercell_dims=dims,
                             view=SimpleNamespace(addItem=items.append))
    real = vis.gl
    vis.gl = STAND_INS
    try:
        vis.StructureVisualizer._render_model(target)
    finally:
        vis.gl = real
    lines = [item["pos"] for item in items if "width" in item]
    return target.last_render_data, lines


def main():
    QApplication.setAttribute(Qt.ApplicationAttribute.AA_ShareOpenGLContexts)
    app = QApplication(sys.argv[:1])
    from OpenGL import GL

    from tarvik.gui import visualizer as vis

    crystal = perovskite()
    sites = muon_sites(crystal)
    viewer = vis.StructureVisualizer()
    viewer.resize(1000, 700)
    viewer.show()
    QTest.qWaitForWindowExposed(viewer)
    view = viewer.view

    print(f"{'atoms':>6} {'load_structure':>15} {'repaint':>9} {'geometry C++':>13} {'share':>6} "
          f"{'geometry numpy':>15} {'ratio':>6} {'pick C++':>9} {'pick per atom':>14} {'ratio':>6}")
    for atoms, dims in SIZES.items():
        t_load, _ = best_of(lambda: viewer.load_structure(crystal, sites, 0, dims))
        positions, symbols = viewer.last_render_data
        assert len(positions) == atoms

        def repaint():
            view.makeCurrent()
            view.paintGL()
            GL.glFinish()
            view.doneCurrent()

        repaint()
        t_paint, _ = best_of(repaint)

        t_geom, (drawn, lines) = best_of(lambda: geometry_only(vis, crystal, sites, dims))
        t_numpy, (ref_pos, ref_sym, ref_bonds, ref_nearest) = best_of(
            lambda: numpy_geometry(crystal, sites, dims, 0))
        assert np.array_equal(drawn[0], ref_pos) and np.array_equal(drawn[1], ref_sym)
        bond_lines = lines[24 : 24 + len(ref_bonds)]
        assert [tuple(map(tuple, b)) for b in bond_lines] == [
            (tuple(ref_pos[i]), tuple(ref_pos[j])) for i, j in ref_bonds]
        assert np.array_equal(lines[24 + len(ref_bonds)][1], ref_pos[ref_nearest])

        click = QPointF(view.width() / 2 + 7, view.height() / 2 - 5)
        t_pick, _ = best_of(lambda: viewer._handle_picking(click))
        fast_label = viewer.site_label.text()
        own = viewer.axis_label.project_3d_to_2d
        viewer.axis_label.project_3d_to_2d = lambda *args: own(*args)
        t_pick_slow, _ = best_of(lambda: viewer._handle_picking(click))
        del viewer.axis_label.project_3d_to_2d
        assert viewer.site_label.text() == fast_label

        print(f"{atoms:>6} {t_load * 1e3:>12.1f} ms {t_paint * 1e3:>6.1f} ms {t_geom * 1e3:>10.2f} ms "
              f"{t_geom / t_load:>6.1%} {t_numpy * 1e3:>12.2f} ms {t_numpy / t_geom:>5.1f}x "
              f"{t_pick * 1e3:>6.2f} ms {t_pick_slow * 1e3:>11.2f} ms {t_pick_slow / t_pick:>5.0f}x")
    viewer.close()
    app.processEvents()


if __name__ == "__main__":
    main()
