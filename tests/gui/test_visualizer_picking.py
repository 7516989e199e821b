"""Picking: a left click names the drawn atom whose projection lies nearest, within 50 pixels."""

import numpy as np
import pytest
from gui_helpers import site, synthetic
from PyQt6.QtCore import QPoint, QPointF, Qt
from PyQt6.QtTest import QTest


def projected(viewer, p):
    """Screen position of `p` by the picking projection, written out with numpy."""
    opts = viewer.view.opts
    c = opts["center"]
    x, y, z = p - np.array([c.x(), c.y(), c.z()])
    az, el = np.radians(opts["azimuth"]), np.radians(opts["elevation"])
    h = x * np.cos(az) - z * np.sin(az)
    v = (x * np.sin(az) + z * np.cos(az)) * np.cos(el) - y * np.sin(el)
    w, hh, d = viewer.view.width(), viewer.view.height(), opts["distance"]
    return w / 2 + h * (w / d), hh / 2 - v * (hh / d)


def expected_pick(viewer, click):
    positions, symbols = viewer.last_render_data
    best, best_d = None, 50
    for i, p in enumerate(positions):
        sx, sy = projected(viewer, p)
        d = np.sqrt((sx - click[0]) ** 2 + (sy - click[1]) ** 2)
        if d < best_d:
            best, best_d = symbols[i], d
    return best


@pytest.fixture
def timers(vis, monkeypatch):
    """Replaces QTimer.singleShot for the label's hide timer."""
    scheduled = []

    class Timer:
        @staticmethod
        def singleShot(ms, callback):
            scheduled.append((ms, callback))

    monkeypatch.setattr(vis, "QTimer", Timer)
    return scheduled


@pytest.fixture
def one_atom(viewer):
    crystal = synthetic(np.eye(3) * 10, [[5.0, 5.0, 5.0]], ["Ge"])
    viewer.load_structure(crystal)
    viewer.view.opts["center"] = viewer.view.opts["center"].__class__(5, 5, 5)
    return viewer


def test_click_on_an_atom_shows_its_symbol(viewer, perovskite, timers):
    viewer.load_structure(perovskite, [site(perovskite, [0.5, 0.5, 0.25])])
    positions, symbols = viewer.last_render_data
    screen = np.array([projected(viewer, p) for p in positions])
    # An atom standing clear of the others on screen.
    gaps = [min(np.hypot(*(screen[j] - screen[i])) for j in range(len(screen)) if j != i) for i in range(len(screen))]
    target = int(np.argmax(gaps))
    click = QPoint(round(screen[target][0]), round(screen[target][1]))
    items = list(viewer.view.items)

    QTest.mouseClick(viewer.view, Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier, click)
    assert viewer.site_label.text() == f"SELECTED: {symbols[target]}"
    assert viewer.site_label.isVisible() and viewer.site_label.pos() == QPoint(20, 20)
    assert viewer.selected_site_idx == 0 and viewer.view.items == items
    (ms, hide), = timers
    assert ms == 3000
    hide()
    assert not viewer.site_label.isVisible()


def test_picks_agree_with_the_written_out_projection(viewer, perovskite, timers):
    viewer.load_structure(perovskite)
    viewer.view.orbit(17, -8)
    viewer.view.opts["distance"] = 21.5
    w, h = viewer.view.width(), viewer.view.height()
    assert w != h
    for x in np.linspace(0, w, 23):
        for y in np.linspace(0, h, 17):
            viewer.site_label.setText("")
            viewer._handle_picking(QPointF(x, y))
            best = expected_pick(viewer, (x, y))
            assert viewer.site_label.text() == ("" if best is None else f"SELECTED: {best}")


@pytest.mark.parametrize("offset, picked", [(50.0, False), (49.9, True)])
def test_pick_radius(one_atom, timers, offset, picked):
    view = one_atom.view
    one_atom._handle_picking(QPointF(view.width() / 2 + offset, view.height() / 2))
    assert one_atom.site_label.text() == ("SELECTED: Ge" if picked else "")
    assert one_atom.site_label.isVisible() is picked


@pytest.mark.parametrize("order", [["Li", "Be"], ["Be", "Li"]])
def test_equal_distances_go_to_the_first_drawn(viewer, timers, order):
    crystal = synthetic(np.eye(3) * 10, [[4.0, 5, 5], [6.0, 5, 5]], order)
    viewer.load_structure(crystal)
    viewer.set_view("front")  # azimuth 0, elevation 0: x offsets map to screen x
    viewer.view.opts["center"] = viewer.view.opts["center"].__class__(5, 5, 5)
    viewer._handle_picking(QPointF(viewer.view.width() / 2, viewer.view.height() / 2 + 3))
    assert viewer.site_label.text() == f"SELECTED: {order[0]}"


def test_horizontal_and_vertical_scales_follow_the_view(one_atom, timers):
    one_atom.set_view("front")
    one_atom.view.opts["distance"] = 30
    w, h = one_atom.view.width(), one_atom.view.height()
    one_atom.view.opts["center"] = one_atom.view.opts["center"].__class__(4, 5, 5)  # the atom sits 1 A to the right
    one_atom._handle_picking(QPointF(w / 2 + w / 30, h / 2 + 49))
    assert one_atom.site_label.text() == "SELECTED: Ge"


def test_a_replaced_projection_is_called_per_atom(viewer, perovskite, timers):
    viewer.load_structure(perovskite)
    calls = []
    own = viewer.axis_label.project_3d_to_2d

    def spy(*args):
        calls.append(args)
        return own(*args)

    x, y = projected(viewer, viewer.last_render_data[0][3])
    viewer._handle_picking(QPointF(x, y))
    fast = viewer.site_label.text()
    viewer.axis_label.project_3d_to_2d = spy
    viewer.site_label.setText("")
    viewer._handle_picking(QPointF(x, y))
    assert viewer.site_label.text() == fast == f"SELECTED: {viewer.last_render_data[1][3]}"
    assert len(calls) == len(viewer.last_render_data[0])
    c = viewer.view.opts["center"]
    assert np.allclose(calls[3][:3], viewer.last_render_data[0][3] - [c.x(), c.y(), c.z()])
    assert calls[3][3:] == (viewer.view.opts["azimuth"], viewer.view.opts["elevation"])

    viewer.axis_label.project_3d_to_2d = lambda *args: (0.0, 0.0)
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 3, got 2\)"):
        viewer._handle_picking(QPointF(x, y))


def test_nothing_to_pick(viewer, perovskite, timers):
    viewer._handle_picking(QPointF(10, 10))  # no crystal
    viewer.load_structure(perovskite)
    viewer._handle_picking(QPointF(0, 0))  # far from every atom
    assert viewer.site_label.text() == "" and timers == []


@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda v: setattr(v, "last_render_data", (np.zeros((1, 3)),)), ValueError,
         r"^not enough values to unpack \(expected 2, got 1\)$"),
        (lambda v: setattr(v, "last_render_data", None), TypeError, "^cannot unpack non-iterable NoneType object$"),
        (lambda v: v.view.opts.__setitem__("distance", 0), ZeroDivisionError, "^division by zero$"),
        (lambda v: v.view.opts.__setitem__("distance", 0.0), ZeroDivisionError, "^float division by zero$"),
    ],
)
def test_failures_propagate(viewer, perovskite, change, error, message):
    viewer.load_structure(perovskite)
    change(viewer)
    with pytest.raises(error, match=message):
        viewer._handle_picking(QPointF(5, 5))
