"""StructureVisualizer: HUD bar, presets, rotation, camera reset and load_structure."""

import re

import numpy as np
import pytest
from gui_helpers import items_of, site, wait, wait_until
from PyQt6.QtCore import Qt
from PyQt6.QtTest import QTest
from PyQt6.QtWidgets import QLabel, QPushButton, QWidget

PRESETS = {
    "front": (0, 0), "back": (0, 180), "left": (0, -90), "right": (0, 90),
    "top": (90, 0), "bottom": (-90, 0), "iso": (30, 45),
}  # fmt: skip
PLAY_STYLE = "background-color: #50fa7b; color: #1e2227; font-weight: bold; border-radius: 4px;"
PAUSE_STYLE = "background-color: #ff5555; color: #d4d4d4; font-weight: bold; border-radius: 4px;"


def rules(sheet):
    """A style sheet as {selector: [declarations]}; layout whitespace carries no meaning."""
    found = {}
    for selector, body in re.findall(r"([^{}]+)\{([^}]*)\}", sheet):
        found[selector.strip()] = [d.strip() for d in body.split(";") if d.strip()]
    return found


def hud_widgets(viewer):
    hud = viewer.layout().itemAt(1).widget()
    row = hud.layout()
    return hud, [row.itemAt(i) for i in range(row.count())]


def camera(viewer):
    return viewer.view.opts["elevation"], viewer.view.opts["azimuth"]


def test_layout_and_initial_state(viewer, vis):
    layout = viewer.layout()
    assert layout.count() == 2 and layout.spacing() == 0
    assert layout.contentsMargins().left() == layout.contentsMargins().top() == 0
    assert layout.itemAt(0).widget() is viewer.view
    assert isinstance(viewer.view, vis.ProfessionalViewport)
    assert viewer.__doc__ == "Advanced 3D Visualization interface with HUD and professional controls."
    assert viewer.crystal is None and viewer.sites == [] and viewer.selected_site_idx == 0
    assert viewer.rotating is False and not viewer.rotation_timer.isActive()
    assert viewer.rotation_timer.parent() is None
    assert viewer.site_label.parent() is viewer and viewer.site_label.isHidden()
    assert rules(viewer.site_label.styleSheet()) == {}
    assert viewer.site_label.styleSheet() == (
        "background: rgba(30, 34, 40, 200); color: #50fa7b; padding: 10px; border-radius: 5px; font-weight: bold;"
    )
    # The overlay was raised last, above the 3D view and the selection label.
    assert viewer.children()[-1] is viewer.axis_label


def test_hud_bar(viewer):
    hud, items = hud_widgets(viewer)
    assert hud.height() == 38 and hud.minimumHeight() == hud.maximumHeight() == 38
    assert hud.styleSheet() == (
        "background-color: #252a31; color: #abb2bf; font-family: 'Consolas'; font-size: 11px; "
        "border-top: 1px solid #333;"
    )
    m = hud.layout().contentsMargins()
    assert (m.left(), m.top(), m.right(), m.bottom()) == (10, 2, 10, 2)

    kinds = [type(i.widget()).__name__ if i.widget() else "space" for i in items]
    assert kinds == ["QLabel"] + ["QPushButton"] * 7 + ["space", "QLabel", "space", "QPushButton", "QPushButton"]
    assert items[0].widget().text() == "VIEW:"
    assert items[8].spacerItem().sizeHint().width() == 20
    assert items[9].widget().text() == "[MMB] Pan | [SHIFT+MMB] Orbit | [SCROLL] Zoom"
    assert items[10].spacerItem().expandingDirections() & Qt.Orientation.Horizontal

    buttons = [i.widget() for i in items[1:8]]
    assert [b.text() for b in buttons] == ["TOP", "FRONT", "RIGHT", "BOTTOM", "BACK", "LEFT", "ISO"]
    for b in buttons:
        assert b.width() == 50 and b.isFlat() and b.cursor().shape() == Qt.CursorShape.PointingHandCursor
        assert rules(b.styleSheet()) == {
            "QPushButton": ["color: #7aa5d6", "font-weight: bold", "border: 1px solid #3a3f47",
                            "border-radius: 2px", "padding: 2px", "font-size: 9px"],
            "QPushButton:hover": ["background: #3a3f47", "color: #fff"],
            "QPushButton:pressed": ["background: #2f81f7"],
        }  # fmt: skip

    reset, play = items[11].widget(), items[12].widget()
    assert reset.text() == "RESET" and reset.width() == 60 and reset.isFlat()
    assert reset.cursor().shape() == Qt.CursorShape.PointingHandCursor
    assert rules(reset.styleSheet()) == {
        "QPushButton": ["color: #61afef", "font-weight: bold", "border: 1px solid #444", "border-radius: 2px",
                        "padding: 2px"],
        "QPushButton:hover": ["background: #313640"],
    }
    assert play is viewer.play_btn and play.text() == "▶ Play" and play.width() == 60
    assert not play.isFlat() and play.cursor().shape() == Qt.CursorShape.ArrowCursor
    assert play.styleSheet() == PLAY_STYLE


def test_view_buttons_apply_their_presets(viewer):
    _, items = hud_widgets(viewer)
    viewer.view.opts["distance"] = 12.5
    for item in items[1:8]:
        button = item.widget()
        QTest.mouseClick(button, Qt.MouseButton.LeftButton)
        assert camera(viewer) == PRESETS[button.text().lower()]
    assert viewer.view.opts["distance"] == 12.5


@pytest.mark.parametrize("name", ["TOP", "diagonal", ""])
def test_set_view_ignores_unknown_names(viewer, name):
    before = camera(viewer)
    viewer.set_view("front")
    viewer.set_view(name)
    assert camera(viewer) == PRESETS["front"] != before


def test_set_view_updates_an_axis_indicator_attribute(viewer):
    class Indicator:
        current_view = None
        updates = 0

        def update(self):
            self.updates += 1

    viewer.axis_indicator = Indicator()
    viewer.set_view("left")
    assert (viewer.axis_indicator.current_view, viewer.axis_indicator.updates) == ("left", 1)
    assert viewer.axis_label.current_view == "iso"


def test_play_button_rotates_the_camera(viewer):
    viewer.view.opts["azimuth"] = 10
    QTest.mouseClick(viewer.play_btn, Qt.MouseButton.LeftButton)
    assert viewer.rotating is True
    assert viewer.rotation_timer.isActive() and viewer.rotation_timer.interval() == 30
    assert viewer.play_btn.text() == "⏸ Pause" and viewer.play_btn.styleSheet() == PAUSE_STYLE
    assert wait_until(lambda: viewer.view.opts["azimuth"] >= 12)
    elevation = viewer.view.opts["elevation"]

    QTest.mouseClick(viewer.play_btn, Qt.MouseButton.LeftButton)
    stopped_at = viewer.view.opts["azimuth"]
    wait(100)
    assert viewer.rotating is False and not viewer.rotation_timer.isActive()
    assert viewer.play_btn.text() == "▶ Play" and viewer.play_btn.styleSheet() == PLAY_STYLE
    assert viewer.view.opts["azimuth"] == stopped_at and viewer.view.opts["elevation"] == elevation


@pytest.mark.parametrize("azimuth, after", [(None, 46), (359, 0), (45, 46), (-1, 0), (10.5, 11.5)])
def test_rotate_step(viewer, azimuth, after):
    if azimuth is None:
        del viewer.view.opts["azimuth"]
    else:
        viewer.view.opts["azimuth"] = azimuth
    viewer._rotate_step()
    assert viewer.view.opts["azimuth"] == after


def test_reset_button(viewer, perovskite):
    QTest.mouseClick(hud_widgets(viewer)[1][11].widget(), Qt.MouseButton.LeftButton)
    assert viewer.view.opts["distance"] == 30 and camera(viewer) == (30, 45)  # nothing loaded: untouched
    viewer.view.opts["distance"] = 55

    viewer.load_structure(perovskite)
    viewer.view.orbit(20, 10)
    viewer.view.opts["distance"] = 9
    QTest.mouseClick(hud_widgets(viewer)[1][11].widget(), Qt.MouseButton.LeftButton)
    mean = perovskite.positions[: perovskite.n_atoms_unit].mean(axis=0)
    c = viewer.view.opts["center"]
    assert np.allclose([c.x(), c.y(), c.z()], mean, atol=1e-6)
    assert viewer.view.opts["distance"] == 30 and camera(viewer) == (30, 45)


def test_load_structure_state(viewer, perovskite):
    empty = []
    viewer.load_structure(perovskite, empty, 7, [2, 2, 2])
    assert viewer.crystal is perovskite
    assert viewer.sites == [] and viewer.sites is not empty
    assert viewer.selected_site_idx == 7
    assert viewer.supercell_dims == [2, 2, 2]
    sites = [site(perovskite, [0.5, 0.5, 0.25])]
    viewer.load_structure(perovskite, sites)
    assert viewer.sites is sites and viewer.supercell_dims == (1, 1, 1)


def test_scene_furniture_in_order(viewer, rock_salt):
    import pyqtgraph.opengl as gl

    viewer.load_structure(rock_salt)
    grid, axes, origin, label = viewer.view.items[:4]
    assert isinstance(grid, gl.GLGridItem)
    assert grid.color().getRgbF() == pytest.approx((0.3, 0.3, 0.3, 0.2), abs=1e-4)
    assert np.allclose(np.array(grid.transform().data()).reshape(4, 4).diagonal(), [2, 2, 2, 1])
    assert isinstance(axes, gl.GLAxisItem) and list(axes.size()) == [5, 5, 5]
    assert isinstance(origin, gl.GLScatterPlotItem)
    assert origin.pos.tolist() == [[0, 0, 0]] and origin.size == 15
    assert tuple(origin.color) == (1, 1, 1, 1) and origin.pxMode is True
    assert isinstance(label, gl.GLTextItem) and label.text == "O"
    assert tuple(label.pos) == (0.3, 0.3, 0.3) and label.color.getRgb() == (255, 255, 255, 255)


@pytest.mark.parametrize("dims", [(1, 1, 1), (2, 2, 2)])
def test_camera_centre_is_the_unit_cell_centre(viewer, perovskite, dims):
    sites = [site(perovskite, [0.5, 0.5, 0.25], is_supercell=True)]
    viewer.view.opts["distance"] = 17
    viewer.load_structure(perovskite, sites, 0, dims)
    expected = np.array([0.5, 0.5, 0.5]) @ perovskite.lattice_matrix
    c = viewer.view.opts["center"]
    assert np.allclose([c.x(), c.y(), c.z()], expected, atol=1e-6)
    assert viewer.view.opts["distance"] == 17


def test_no_crystal_gives_the_furniture_only(viewer, perovskite):
    viewer.load_structure(perovskite)
    drawn = viewer.last_render_data
    viewer.load_structure(None)
    kinds = [type(i).__name__ for i in viewer.view.items]
    assert kinds == ["GLGridItem", "GLAxisItem", "GLScatterPlotItem", "GLTextItem"]
    assert viewer.last_render_data is drawn and viewer._render_model() is False


def test_origin_label_failure_is_skipped(viewer, vis, perovskite, monkeypatch):
    def broken(**kwargs):
        raise RuntimeError("no fonts")

    monkeypatch.setattr(vis.gl, "GLTextItem", broken)
    viewer.load_structure(perovskite)
    assert items_of(viewer.view, "GLTextItem") == []
    assert len(items_of(viewer.view, "GLMeshItem")) == len(viewer.last_render_data[0])


def test_record_errors_propagate(viewer):
    class NoLattice:
        n_atoms_unit = 1

    with pytest.raises(AttributeError, match="lattice_matrix"):
        viewer.load_structure(NoLattice())


def test_dependency_failure_shows_only_the_label(qapp, vis, monkeypatch):
    monkeypatch.setattr(vis, "PYQTGRAPH_AVAILABLE", False)
    widget = vis.StructureVisualizer()
    layout = widget.layout()
    assert layout.count() == 1
    label = layout.itemAt(0).widget()
    assert isinstance(label, QLabel) and label.text() == "Critical Failure: Dependency check failed."
    assert not hasattr(widget, "view") and not hasattr(widget, "play_btn")
    assert widget.findChildren(QPushButton) == [] and len(widget.findChildren(QWidget)) == 1


def test_parent_is_passed_to_qwidget(qapp, vis):
    holder = QWidget()
    child = vis.StructureVisualizer(holder)
    assert child.parent() is holder
    holder.deleteLater()
