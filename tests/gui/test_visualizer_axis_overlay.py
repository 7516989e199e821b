"""The axis overlay: its settings, presets, projection and what it paints."""

import math

import numpy as np
import pytest
from PyQt6 import QtGui
from PyQt6.QtCore import QEvent, QPointF, QRectF, Qt
from PyQt6.QtWidgets import QApplication

PRESETS = {
    "front": (0, 0), "back": (0, 180), "left": (0, -90), "right": (0, 90),
    "top": (90, 0), "bottom": (-90, 0), "iso": (30, 45),
}  # fmt: skip
ARROWS = [(255, 80, 80, 255), (80, 220, 80, 255), (80, 80, 255, 255)]
LABELS = [(255, 120, 120, 255), (120, 240, 120, 255), (120, 120, 255, 255)]


class RecordingPainter(QtGui.QPainter):
    """Logs the overlay's drawing calls, with the pen and font in effect."""

    log = []

    def pen_state(self):
        pen = self.pen()
        return pen.color().getRgb(), pen.widthF(), pen.style()

    def drawLine(self, *args):
        self.log.append(("line", args, *self.pen_state(), self.testRenderHint(self.RenderHint.Antialiasing)))
        super().drawLine(*args)

    def strokePath(self, path, pen):
        elements = [path.elementAt(i) for i in range(path.elementCount())]
        points = [(e.type, e.x, e.y) for e in elements]
        self.log.append(("stroke", points, pen.color().getRgb(), pen.widthF(), pen.style()))
        super().strokePath(path, pen)

    def drawText(self, *args):
        font = self.font()
        self.log.append(("text", args, self.pen().color().getRgb(), font.family(), font.pointSize(), font.weight()))
        super().drawText(*args)

    def fillPath(self, path, brush):
        self.log.append(("fill", path.boundingRect(), QtGui.QBrush(brush).color().getRgb()))
        super().fillPath(path, brush)


@pytest.fixture
def overlay(qapp, monkeypatch, viewer):
    """The overlay of a viewer made while QtGui.QPainter records."""
    monkeypatch.setattr(QtGui, "QPainter", RecordingPainter)
    viewer._setup_axis_indicator()
    viewer.axis_label.setParent(viewer)
    viewer.axis_label.raise_()
    viewer.axis_label.show()
    return viewer.axis_label


def painted(overlay):
    """The calls of one paint of the overlay (grab paints it at once)."""
    RecordingPainter.log = []
    overlay.grab()
    return RecordingPainter.log


def kinds(log, kind):
    return [entry for entry in log if entry[0] == kind]


def test_overlay_settings(viewer, vis):
    overlay = viewer.axis_label
    cls = type(overlay)
    assert cls.__qualname__ == "StructureVisualizer._setup_axis_indicator.<locals>.AxisIndicator"
    assert cls.__name__ == "AxisIndicator" and cls.__doc__ is None and cls.__bases__ == (vis.QWidget,)
    assert not hasattr(vis, "AxisIndicator")
    assert overlay.parent() is viewer and overlay.parent_widget is viewer and overlay.pos().x() == 0
    assert overlay.minimumSize() == overlay.maximumSize() and overlay.width() == overlay.height() == 100
    assert overlay.testAttribute(Qt.WidgetAttribute.WA_TransparentForMouseEvents)
    assert overlay.cursor().shape() == Qt.CursorShape.PointingHandCursor
    assert overlay.hovered is False and overlay.current_view == "iso"
    assert overlay.view_angles == PRESETS and list(overlay.view_angles) == list(PRESETS)
    assert overlay._sync_timer.parent() is overlay
    assert overlay._sync_timer.isActive() and overlay._sync_timer.interval() == 30


def test_each_setup_makes_a_new_local_class(viewer):
    first = type(viewer.axis_label)
    viewer._setup_axis_indicator()
    assert type(viewer.axis_label) is not first and type(viewer.axis_label).__qualname__ == first.__qualname__


@pytest.mark.parametrize(
    "args",
    [
        (1, 0, 0, 45, 30),
        (0.3, -1.7, 2.5, 123.4, -61.0),
        (np.array([1.0, -2.0]), np.array([0.5, 3.0]), np.array([-1.0, 0.25]), 200, 15.5),
    ],
)
def test_projection_is_the_numpy_expression(viewer, args):
    x, y, z, az, el = args
    a, e = np.radians(az), np.radians(el)
    expected = (
        x * np.cos(a) - z * np.sin(a),
        (x * np.sin(a) + z * np.cos(a)) * np.cos(e) - y * np.sin(e),
        (x * np.sin(a) + z * np.cos(a)) * np.sin(e) + y * np.cos(e),
    )
    got = viewer.axis_label.project_3d_to_2d(*args)
    assert isinstance(got, tuple) and len(got) == 3
    for g, want in zip(got, expected):
        assert np.array_equal(g, want)


def test_overlay_set_view(viewer):
    overlay = viewer.axis_label
    overlay.set_view("top")
    assert (viewer.view.opts["elevation"], viewer.view.opts["azimuth"]) == (90, 0)
    assert overlay.current_view == "top"
    overlay.set_view("sideways")
    assert (viewer.view.opts["elevation"], viewer.view.opts["azimuth"]) == (90, 0)
    assert overlay.current_view == "top"


def arrowhead(tip, origin):
    theta = math.atan2(tip[1] - origin[1], tip[0] - origin[0])
    return [
        (tip[0] - 6 * math.cos(theta - math.pi / 6), tip[1] - 6 * math.sin(theta - math.pi / 6)),
        (tip[0] - 6 * math.cos(theta + math.pi / 6), tip[1] - 6 * math.sin(theta + math.pi / 6)),
    ]


def check_arrows(log, tips, label_positions):
    lines, strokes, texts = kinds(log, "line"), kinds(log, "stroke"), kinds(log, "text")
    assert [entry[1] for entry in lines] == [(50, 50, int(x), int(y)) for x, y in tips]
    assert [entry[2] for entry in lines] == ARROWS
    assert all(entry[3] == 2 and entry[4] == Qt.PenStyle.SolidLine and entry[5] for entry in lines)
    move, line = QtGui.QPainterPath.ElementType.MoveToElement, QtGui.QPainterPath.ElementType.LineToElement
    for stroke, tip, colour in zip(strokes, tips, ARROWS):
        (k1, x1, y1), (k2, x2, y2), (k3, x3, y3), (k4, x4, y4) = stroke[1]
        assert (k1, k2, k3, k4) == (move, line, move, line)
        assert (x1, y1) == pytest.approx(tip) and (x3, y3) == pytest.approx(tip)
        assert [x2, y2, x4, y4] == pytest.approx(np.ravel(arrowhead(tip, (50, 50))))
        assert stroke[2:] == (colour, 2, Qt.PenStyle.SolidLine)
    assert [entry[1] for entry in texts] == [(x, y, name) for (x, y), name in zip(label_positions, "abc")]
    assert [entry[2] for entry in texts] == LABELS
    assert all(entry[3:] == ("Consolas", 10, QtGui.QFont.Weight.Bold) for entry in texts)


def test_default_camera(overlay):
    log = painted(overlay)
    r = math.radians
    tips = [
        (50 + 35 * math.cos(r(45)), 50 - 35 * math.sin(r(45)) * math.cos(r(30))),
        (50.0, 50 + 35 * math.sin(r(30))),
        (50 - 35 * math.sin(r(45)), 50 - 35 * math.cos(r(45)) * math.cos(r(30))),
    ]
    assert np.ravel(tips) == pytest.approx([74.75, 28.57, 50.0, 67.5, 25.25, 28.57], abs=0.01)
    check_arrows(log, tips, [(82, 22), (50, 77), (17, 22)])
    assert kinds(log, "fill") == []


def test_front_camera_collapses_the_second_axis(overlay, viewer):
    viewer.view.opts["azimuth"] = 0
    viewer.view.opts["elevation"] = 0
    log = painted(overlay)
    check_arrows(log, [(85.0, 50.0), (50.0, 50.0), (50.0, 15.0)], [(95, 50), (60, 50), (50, 5)])
    head = kinds(log, "stroke")[1][1]
    assert [v for _, x, y in head[1::2] for v in (x, y)] == pytest.approx([44.80, 53.0, 44.80, 47.0], abs=0.01)


def test_missing_camera_angles_draw_the_default(overlay, viewer):
    default = painted(overlay)
    viewer.view.opts["azimuth"] = 10
    del viewer.view.opts["azimuth"], viewer.view.opts["elevation"]
    assert painted(overlay) == default


def test_hover_background(overlay):
    plain = overlay.grab().toImage().pixelColor(5, 50)
    QApplication.sendEvent(overlay, QtGui.QEnterEvent(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5)))
    assert overlay.hovered is True
    fill, = kinds(painted(overlay), "fill")
    assert fill[1] == QRectF(3, 3, 94, 94) and fill[2] == (30, 34, 40, 220)
    shaded = overlay.grab().toImage().pixelColor(5, 50)
    over = [c * 220 / 255 + b * 35 / 255 for c, b in zip((30, 34, 40), plain.getRgb())]
    assert shaded.getRgb()[:3] == pytest.approx(over, abs=1.5)

    QApplication.sendEvent(overlay, QEvent(QEvent.Type.Leave))
    assert overlay.hovered is False
    assert kinds(painted(overlay), "fill") == []
    assert overlay.grab().toImage().pixelColor(5, 50) == plain


def test_overlay_repaints_on_its_timer(overlay):
    from gui_helpers import wait_until

    RecordingPainter.log = []
    assert wait_until(lambda: len(kinds(RecordingPainter.log, "text")) >= 6)
