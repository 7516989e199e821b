"""The structure viewer drawn in a few batched scene items, with pickable muon sites.

The viewer widget draws one mesh item per atom, which makes a supercell of a
thousand atoms too slow to turn.  This subclass draws all atoms as one item
of shaded sphere sprites, all bonds and cell edges as one line item each,
and every copy of every muon site as two point items; picking works on the
true camera projection, and a click on a muon selects its site.
"""

from __future__ import annotations

import itertools

import numpy as np
import pyqtgraph as pg
import pyqtgraph.opengl as gl
from OpenGL import GL
from PyQt6.QtCore import QTimer, pyqtSignal
from PyQt6.QtGui import QFont
from PyQt6.QtWidgets import QLabel
from scipy.spatial import cKDTree

from tarvik.config import SHANNON_RADII
from tarvik.gui import palette
from tarvik.gui.screen_labels import ScreenLabels
from tarvik.gui.sphere_sprites import SphereSprites
from tarvik.gui.visualizer import CPK_COLORS, StructureVisualizer

# The same bond rule and face tolerance as the viewer widget.
BOND_RANGE = (0.8, 2.5)
FACE_TOLERANCE = 0.01
ATOM_SCALE = 0.5

MARKER_PX, SELECTED_MARKER_PX = 16, 24
RING_PX, SELECTED_RING_PX = 22, 36
MUON_PICK_PX = 14
ATOM_PICK_PX = 30
LABEL_MS = 3000


def number_font() -> QFont:
    return QFont("DejaVu Sans", 13, QFont.Weight.Bold)


BOX_EDGES = ((0, 1), (0, 2), (0, 4), (1, 3), (1, 5), (2, 3), (2, 6), (3, 7), (4, 5), (4, 6), (5, 7), (6, 7))


def box_segments(corners: np.ndarray) -> np.ndarray:
    return np.array([corners[i] for edge in BOX_EDGES for i in edge])


def cell_corners(lattice: np.ndarray, low, high) -> np.ndarray:
    steps = itertools.product(*zip(low, high))
    return np.array([np.asarray(s, dtype=float) @ lattice for s in steps])


def tile_range(d: int) -> range:
    return range(-(d // 2), d - d // 2)


class BatchedStructureView(StructureVisualizer):
    """The viewer widget with batched drawing and muon sites that can be clicked.

    Sites are objects with ``cart_coords`` and optionally ``copies`` (every
    position to draw, Cartesian Å), ``colour`` (hex) and ``number`` (the
    label drawn next to each copy).  ``muon_render_data`` holds what was
    drawn: the copies' positions and the index of the site of each.
    """

    site_picked = pyqtSignal(int)

    def __init__(self, parent=None):
        super().__init__(parent)
        self._markers = None
        self.cell_corners = np.empty((0, 3))
        self.muon_render_data = (np.empty((0, 3)), np.empty(0, dtype=int))
        self.site_label.setWordWrap(False)
        self._label_timer = QTimer(self)
        self._label_timer.setSingleShot(True)
        self._label_timer.timeout.connect(self.site_label.hide)
        self.legend = QLabel(self)
        self.legend.setStyleSheet(
            "background: rgba(30, 34, 40, 210); color: #e6e6e6; padding: 6px; border-radius: 4px;"
        )
        self.legend.hide()

    # --- scene ------------------------------------------------------------------------------

    def load_structure(self, crystal, sites=None, selected_idx=0, supercell_dims=(1, 1, 1)):
        super().load_structure(crystal, sites, selected_idx, supercell_dims)
        # The widget's axis item repeats the overlay's axes in colours that
        # clash with the cell and the sites.
        for item in [i for i in self.view.items if isinstance(i, gl.GLAxisItem)]:
            self.view.removeItem(item)

    def _render_model(self):
        if not self.crystal:
            return False
        positions, symbols, corners = self._drawn_atoms()
        self.last_render_data = (positions, symbols)
        self.cell_corners = corners
        self.view.addItem(gl.GLLinePlotItem(
            pos=box_segments(corners), color=palette.rgba(palette.CELL_EDGE, 0.9), width=2.0, mode="lines"))
        self._add_bonds(positions)
        self._add_atoms(positions, symbols)
        self._add_sites()
        return None

    def _tile_offsets(self) -> np.ndarray:
        dims = [int(d) for d in self.supercell_dims]
        return np.array(list(itertools.product(*(tile_range(d) for d in dims))), dtype=float)

    def _drawn_atoms(self):
        crystal = self.crystal
        lattice, n = crystal.lattice_matrix, crystal.n_atoms_unit
        dims = [int(d) for d in self.supercell_dims]
        if dims == [1, 1, 1]:
            candidates, symbols = crystal.positions[: 27 * n], crystal.symbols[: 27 * n]
            frac = candidates @ np.linalg.inv(lattice)
            keep = np.all((frac >= -FACE_TOLERANCE) & (frac <= 1 + FACE_TOLERANCE), axis=1)
            return candidates[keep], symbols[keep], cell_corners(lattice, (0, 0, 0), (1, 1, 1))
        offsets = self._tile_offsets() @ lattice
        positions = (offsets[:, None, :] + crystal.positions[:n][None, :, :]).reshape(-1, 3)
        symbols = np.tile(crystal.symbols[:n], len(offsets))
        low = [-(d // 2) for d in dims]
        return positions, symbols, cell_corners(lattice, low, [lo + d for lo, d in zip(low, dims)])

    def _add_bonds(self, positions: np.ndarray) -> None:
        shortest, longest = BOND_RANGE
        pairs = cKDTree(positions).query_pairs(longest, output_type="ndarray")
        if len(pairs):
            lengths = np.linalg.norm(positions[pairs[:, 0]] - positions[pairs[:, 1]], axis=1)
            pairs = pairs[(lengths > shortest) & (lengths < longest)]
        if len(pairs):
            self.view.addItem(gl.GLLinePlotItem(
                pos=positions[pairs.reshape(-1)], color=palette.rgba(palette.BOND, 0.3), width=2.0, mode="lines"))

    def _add_atoms(self, positions: np.ndarray, symbols: np.ndarray) -> None:
        if not len(positions):
            return
        elements, which = np.unique(symbols, return_inverse=True)
        radii = np.array([SHANNON_RADII.get(el, 0.8) * ATOM_SCALE for el in elements])[which]
        colours = np.array([palette.rgba(CPK_COLORS.get(el, CPK_COLORS["default"])) for el in elements])[which]
        self.view.addItem(SphereSprites(positions, radii, colours))

    # --- muon sites -----------------------------------------------------------------------

    def _site_copies(self):
        """Positions of every drawn muon, the index of its site, and whether it lies in the home cell."""
        blocks, owners, home = [], [], []
        offsets = self._tile_offsets() @ self.crystal.lattice_matrix
        tiled = [int(d) for d in self.supercell_dims] != [1, 1, 1]
        for idx, site in enumerate(self.sites):
            copies = np.asarray(getattr(site, "copies", [site.cart_coords]), dtype=float).reshape(-1, 3)
            in_home = np.ones(len(copies), dtype=bool)
            if tiled:
                in_home = np.tile(np.all(offsets == 0, axis=1)[:, None], (1, len(copies))).reshape(-1)
                copies = (offsets[:, None, :] + copies[None, :, :]).reshape(-1, 3)
            blocks.append(copies)
            owners.append(np.full(len(copies), idx))
            home.append(in_home)
        if not blocks:
            return np.empty((0, 3)), np.empty(0, dtype=int), np.empty(0, dtype=bool)
        return np.vstack(blocks), np.concatenate(owners), np.concatenate(home)

    def site_colour(self, idx: int) -> str:
        return getattr(self.sites[idx], "colour", palette.site_colour(idx))

    def _add_sites(self) -> None:
        """Markers, numbers and the nearest-atom line; a new selection only restyles them."""
        positions, owners, home = self._site_copies()
        self.muon_render_data = (positions, owners)
        self._markers = None
        if not len(positions):
            return
        colours = np.array([palette.rgba(self.site_colour(i)) for i in range(len(self.sites))])[owners]
        rings = gl.GLScatterPlotItem(pos=positions, pxMode=True, glOptions="opaque")
        # The dot sits at exactly the ring's depth; drawn second, it must win.
        dots = gl.GLScatterPlotItem(
            pos=positions, color=colours, pxMode=True,
            glOptions={GL.GL_DEPTH_TEST: True, GL.GL_BLEND: False, "glDepthFunc": (GL.GL_LEQUAL,)})
        line = gl.GLLinePlotItem(pos=np.zeros((2, 3)), color=palette.rgba(palette.SELECTION_RING), width=2.0)
        label = gl.GLTextItem(color=(255, 255, 255, 255), font=QFont("DejaVu Sans", 11))
        self._markers = (rings, dots, line, label)
        for item in self._markers:
            self.view.addItem(item)
        # In a supercell only the home cell's copies are numbered.
        self.view.addItem(ScreenLabels(
            positions[home], [str(getattr(self.sites[k], "number", k + 1)) for k in owners[home]],
            [self.site_colour(k) for k in owners[home]], number_font(), offset=(SELECTED_RING_PX / 2, -4)))
        self._style_selection()

    def _style_selection(self) -> None:
        rings, dots, line, label = self._markers
        selected = self.muon_render_data[1] == self.selected_site_idx
        rings.setData(
            color=np.where(selected[:, None], palette.rgba(palette.SELECTION_RING), palette.rgba(palette.MARKER_RING)),
            size=np.where(selected, SELECTED_RING_PX, RING_PX).astype(float))
        dots.setData(size=np.where(selected, SELECTED_MARKER_PX, MARKER_PX).astype(float))
        atoms, symbols = self.last_render_data
        shown = 0 <= self.selected_site_idx < len(self.sites) and len(atoms) > 0
        line.setVisible(shown)
        label.setVisible(shown)
        if shown:
            site = np.asarray(self.sites[self.selected_site_idx].cart_coords, dtype=float)
            distances = np.linalg.norm(atoms - site, axis=1)
            nearest = int(np.argmin(distances))
            line.setData(pos=np.array([site, atoms[nearest]]))
            label.setData(pos=(site + atoms[nearest]) / 2, text=f"{symbols[nearest]} {distances[nearest]:.3f} Å")

    def select_site(self, idx: int, centre: bool = True) -> None:
        """Highlights site `idx` and, with `centre`, turns the camera onto it."""
        self.selected_site_idx = idx
        if self._markers is not None:
            self._style_selection()
        if centre and 0 <= idx < len(self.sites):
            self.view.opts["center"] = pg.Vector(*np.asarray(self.sites[idx].cart_coords, dtype=float))
        self.view.update()

    def set_legend(self, html: str) -> None:
        self.legend.setText(html)
        self.legend.adjustSize()
        self.legend.setVisible(bool(html))
        self._place_legend()

    def _place_legend(self) -> None:
        self.legend.move(max(0, self.view.width() - self.legend.width() - 10), 10)
        self.legend.raise_()

    def resizeEvent(self, event):
        super().resizeEvent(event)
        self._place_legend()

    # --- picking --------------------------------------------------------------------------

    def screen_positions(self, points) -> tuple[np.ndarray, np.ndarray]:
        """Where the camera draws `points` (view pixels, y down) and whether each is in front of it."""
        view = self.view
        region = (0, 0, view.deviceWidth(), view.deviceHeight())
        camera = view.projectionMatrix(region, region) * view.viewMatrix()
        matrix = np.array(camera.data(), dtype=float).reshape(4, 4).T
        points = np.asarray(points, dtype=float).reshape(-1, 3)
        clip = np.c_[points, np.ones(len(points))] @ matrix.T
        w = clip[:, 3]
        ndc = clip[:, :2] / np.where(w == 0, 1, w)[:, None]
        screen = np.c_[(ndc[:, 0] + 1) * view.width() / 2, (1 - ndc[:, 1]) * view.height() / 2]
        return screen, w > 0

    def _nearest_on_screen(self, points, x: float, y: float, radius: float):
        if not len(points):
            return None
        screen, in_front = self.screen_positions(points)
        gap = np.hypot(screen[:, 0] - x, screen[:, 1] - y)
        gap[~in_front] = np.inf
        best = int(np.argmin(gap))
        return best if gap[best] < radius else None

    def _handle_picking(self, pos):
        if not self.crystal:
            return
        muons, owners = self.muon_render_data
        hit = self._nearest_on_screen(muons, pos.x(), pos.y(), MUON_PICK_PX)
        if hit is not None:
            self.select_site(int(owners[hit]), centre=False)
            self.site_picked.emit(int(owners[hit]))
            return
        atoms, symbols = self.last_render_data
        hit = self._nearest_on_screen(atoms, pos.x(), pos.y(), ATOM_PICK_PX)
        if hit is not None:
            x, y, z = atoms[hit]
            self.show_note(f"{symbols[hit]} atom at ({x:.3f}, {y:.3f}, {z:.3f}) Å")

    def show_note(self, text: str) -> None:
        """A short note under the axis overlay, hidden again after a few seconds."""
        self.site_label.setText(text)
        self.site_label.adjustSize()
        self.site_label.move(12, self.axis_label.height() + 8)
        self.site_label.show()
        self._label_timer.start(LABEL_MS)
