"""ProfessionalViewport: its look, middle-button pan and Shift-orbit, and the click signal."""

import pytest
from PyQt6.QtCore import QEvent, QPointF, Qt
from PyQt6.QtGui import QMouseEvent
from PyQt6.QtTest import QTest
from PyQt6.QtWidgets import QApplication

LEFT, MIDDLE, RIGHT = Qt.MouseButton.LeftButton, Qt.MouseButton.MiddleButton, Qt.MouseButton.RightButton
NONE = Qt.MouseButton.NoButton


@pytest.fixture
def view(qapp, vis):
    v = vis.ProfessionalViewport()
    v.resize(400, 300)
    v.show()
    assert QTest.qWaitForWindowExposed(v)
    yield v
    v.close()
    v.deleteLater()


@pytest.fixture
def navigation(view):
    """Records pan and orbit calls on the view and still performs them."""
    calls = []
    pan, orbit = view.pan, view.orbit

    def record_pan(*args, **kwargs):
        calls.append(("pan", args, kwargs))
        pan(*args, **kwargs)

    def record_orbit(*args):
        calls.append(("orbit", args))
        orbit(*args)

    view.pan, view.orbit = record_pan, record_orbit
    return calls


def send(view, kind, x, y, button, buttons):
    pos = QPointF(x, y)
    event = QMouseEvent(kind, pos, view.mapToGlobal(pos), button, buttons, Qt.KeyboardModifier.NoModifier)
    QApplication.sendEvent(view, event)


def press(view, x, y, button):
    send(view, QEvent.Type.MouseButtonPress, x, y, button, button)


def move(view, x, y, buttons):
    send(view, QEvent.Type.MouseMove, x, y, NONE, buttons)


def test_construction(view, vis):
    import pyqtgraph as pg

    assert type(view).__mro__[1] is vis.gl.GLViewWidget
    assert view.__doc__ == "\n    Subclassed GLViewWidget with refined professional navigation logic.\n    "
    assert view.opts["distance"] == 30 and view.opts["fov"] == 40
    assert view.opts["bgcolor"] == pg.mkColor("#1e1e1e").getRgbF()
    assert view.mouse_pos == QPointF(0, 0)
    assert view.parent() is None
    assert isinstance(vis.ProfessionalViewport.__dict__["clicked"], vis.pyqtSignal)


def test_background_is_drawn(view):
    pixels = view.renderToArray((64, 48))
    # renderToArray gives BGRA.
    assert tuple(pixels[10, 10][:3]) == (0x1E, 0x1E, 0x1E)


@pytest.mark.parametrize("button, emitted", [(LEFT, 1), (RIGHT, 0), (MIDDLE, 0)])
def test_press_emits_clicked_on_left_only_and_reaches_the_base(view, button, emitted):
    got = []
    view.clicked.connect(got.append)
    QTest.mousePress(view, button, Qt.KeyboardModifier.NoModifier, QPointF(30, 40).toPoint())
    QTest.mouseRelease(view, button, Qt.KeyboardModifier.NoModifier, QPointF(30, 40).toPoint())
    assert got == [QPointF(30, 40)] * emitted
    assert view.mouse_pos == QPointF(30, 40)
    assert view.mousePos == QPointF(30, 40)  # set by GLViewWidget's own handler


def test_left_drag_emits_once_and_orbits_through_the_base(view, navigation):
    got = []
    view.clicked.connect(got.append)
    press(view, 100, 100, LEFT)
    move(view, 110, 120, LEFT)
    assert got == [QPointF(100, 100)]
    assert navigation == [("orbit", (-10.0, 20.0))]  # pyqtgraph's left-drag orbit, unscaled


def test_middle_drag_pans_with_view_upright(view, navigation):
    center = view.opts["center"]
    center = (center.x(), center.y(), center.z())
    press(view, 100, 100, MIDDLE)
    move(view, 110, 120, MIDDLE)
    assert navigation == [("pan", (1.0, -2.0, 0), {"relative": "view-upright"})]
    moved = view.opts["center"]
    assert (moved.x(), moved.y(), moved.z()) != center
    # The base handler saw only the press.
    assert view.mousePos == QPointF(100, 100)
    assert view.mouse_pos == QPointF(110, 120)


def test_shift_switches_between_orbit_and_pan_at_the_next_move(view, navigation):
    azimuth, elevation = view.opts["azimuth"], view.opts["elevation"]
    press(view, 100, 100, MIDDLE)
    QTest.keyPress(view, Qt.Key.Key_Shift, Qt.KeyboardModifier.ShiftModifier)
    move(view, 110, 120, MIDDLE)
    QTest.keyRelease(view, Qt.Key.Key_Shift)
    move(view, 120, 140, MIDDLE)
    assert navigation == [("orbit", (-5.0, 10.0)), ("pan", (1.0, -2.0, 0), {"relative": "view-upright"})]
    assert (view.opts["azimuth"], view.opts["elevation"]) == (azimuth - 5.0, elevation + 10.0)


@pytest.mark.parametrize("buttons", [LEFT | MIDDLE, NONE, RIGHT])
def test_other_buttons_go_to_the_base(view, navigation, buttons):
    view.setMouseTracking(True)  # Qt delivers button-less moves only to tracking widgets
    press(view, 100, 100, MIDDLE)
    move(view, 105, 103, buttons)
    assert all(call[0] != "pan" for call in navigation)
    assert view.mousePos == QPointF(105, 103)
    assert view.mouse_pos == QPointF(105, 103)


def test_first_move_measures_from_the_last_press(view, navigation):
    view.setMouseTracking(True)
    move(view, 10, 10, NONE)
    press(view, 50, 60, MIDDLE)
    move(view, 53, 64, MIDDLE)
    (_, args, _), = navigation
    assert args == (3 * 0.1, -4 * 0.1, 0)


def test_exception_in_handler_reaches_the_excepthook(view, slot_exceptions):
    def broken(*args, **kwargs):
        raise RuntimeError("pan failed")

    view.pan = broken
    press(view, 100, 100, MIDDLE)
    move(view, 101, 100, MIDDLE)
    assert [str(e) for e in slot_exceptions] == ["pan failed"]
    slot_exceptions.clear()
