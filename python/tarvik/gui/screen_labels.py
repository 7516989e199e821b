"""Short texts pinned to 3D points, all painted in one pass.

pyqtgraph's text item opens a QPainter on the GL view for each text, and
every QPainter interrupts the GL pipeline; with one item for all site
numbers a frame pays that once.
"""

from __future__ import annotations

import numpy as np
from PyQt6.QtCore import QPointF, QRectF
from PyQt6.QtGui import QColor, QFont, QMatrix4x4, QPainter, QVector3D
from pyqtgraph.opengl import GLGraphicsItem


class ScreenLabels(GLGraphicsItem.GLGraphicsItem):
    """`texts[i]` drawn in `colours[i]` (hex), `offset` pixels right of and below the screen point of `positions[i]`."""

    def __init__(self, positions, texts, colours, font: QFont, offset=(0.0, 0.0)):
        super().__init__()
        self.setGLOptions("additive")
        self.positions = np.asarray(positions, dtype=float).reshape(-1, 3)
        self.texts = list(texts)
        self.colours = [QColor(c) for c in colours]
        self.font = font
        self.offset = QPointF(*offset)

    def paint(self):
        if not self.texts:
            return
        self.setupGLState()
        rect = QRectF(self.view().rect())
        to_pixels = QMatrix4x4()
        to_pixels.viewport(rect.left(), rect.bottom(), rect.width(), -rect.height())
        project = to_pixels * self.mvpMatrix()
        painter = QPainter(self.view())
        painter.setFont(self.font)
        painter.setRenderHints(QPainter.RenderHint.Antialiasing | QPainter.RenderHint.TextAntialiasing)
        for position, text, colour in zip(self.positions, self.texts, self.colours):
            painter.setPen(colour)
            painter.drawText(project.map(QVector3D(*position)).toPointF() + self.offset, text)
        painter.end()
