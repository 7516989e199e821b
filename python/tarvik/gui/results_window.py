"""The results window: a finished run's sites in 3D, in a table and in detail.

Each site (minima first, then saddle points and maxima) has one colour and
one number, used alike for every one of its symmetry-equivalent positions in
the 3D view, its table row, the legend and the details panel.  Clicking a
row turns the camera onto the site; clicking a muon in 3D selects its row.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
from PyQt6.QtCore import Qt
from PyQt6.QtGui import QBrush, QColor
from PyQt6.QtWidgets import (
    QAbstractItemView,
    QCheckBox,
    QHBoxLayout,
    QHeaderView,
    QLabel,
    QPushButton,
    QSplitter,
    QTableWidget,
    QTableWidgetItem,
    QVBoxLayout,
    QWidget,
)

from tarvik.gui import palette, site_text
from tarvik.gui.batched_view import BatchedStructureView
from tarvik.gui.cells import Cell, conventional_cell, dft_cell, same_cell
from tarvik.gui.run_record import (
    crystal_in,
    dft_lattice,
    listed_sites,
    representative,
    site_copies,
    with_coordination,
)

PANEL_STYLE = (
    "QWidget { background: #252a31; color: #d7dae0; }"
    "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #8a93a0; background: #1f2329; }"
    "QCheckBox::indicator:checked { background: #61afef; }"
)
TABLE_STYLE = (
    "QTableWidget { background: #1f2329; color: #d7dae0; gridline-color: #333; }"
    "QHeaderView::section { background: #2c313a; color: #abb2bf; padding: 3px; border: 0; }"
    "QTableWidget::item:selected { background: #3a4250; }"
)


@dataclass
class SiteMarker:
    """One site as the 3D view draws it."""

    cart_coords: np.ndarray  # where the camera turns to
    copies: np.ndarray  # every equivalent position in the drawn cell
    colour: str
    number: int


class ResultsWindow(QWidget):
    def __init__(self, record: dict, source: Path | None = None, parent=None):
        super().__init__(parent)
        self.record = record
        self.sites = [with_coordination(site, record) for site in listed_sites(record)]
        self.colours = [palette.site_colour(i) for i in range(len(self.sites))]
        self.screenshot_path = self._default_screenshot_path(source)
        structure = record["structure"]
        lattice = dft_lattice(record)
        self.dft = dft_cell(lattice)
        self.conventional = conventional_cell(lattice, structure["frac_coords"], structure["species"])
        self.cell = self.conventional

        self.setWindowTitle(f"Tarvik – {structure.get('formula', '')} muon sites")
        self.setStyleSheet(PANEL_STYLE)
        self.scene = BatchedStructureView()
        self.table = self._make_table()
        self.details = QLabel()
        self.details.setWordWrap(True)
        self.details.setAlignment(Qt.AlignmentFlag.AlignTop)
        self.details.setTextInteractionFlags(Qt.TextInteractionFlag.TextSelectableByMouse)
        self.details.setMinimumWidth(280)
        self.details.setStyleSheet("padding: 10px; font-size: 10pt;")
        self.cell_toggle = QCheckBox("conventional cell")
        self.cell_toggle.setChecked(True)
        self.cell_toggle.setEnabled(not same_cell(self.dft, self.conventional))
        self.cell_toggle.toggled.connect(lambda on: self.show_cell(self.conventional if on else self.dft))
        # Saddle points and maxima often outnumber the minima many times over;
        # they are drawn on request, or when their row is chosen.
        self.n_minima = len(record["sites"])
        self.stationary_toggle = QCheckBox("saddle points and maxima")
        self.stationary_toggle.setEnabled(len(self.sites) > self.n_minima)
        self.stationary_toggle.toggled.connect(lambda _: self.show_cell(self.cell))
        self.screenshot_button = QPushButton("Save PNG")
        self.screenshot_button.clicked.connect(lambda: self.save_screenshot(self.screenshot_path))
        self.status = QLabel()
        self._lay_out()

        self.scene.site_picked.connect(self._site_picked)
        self.table.itemSelectionChanged.connect(self._row_selected)
        self.show_cell(self.cell)
        if self.sites:
            self.table.selectRow(0)

    # --- layout ----------------------------------------------------------------------------

    def _lay_out(self) -> None:
        top_bar = QHBoxLayout()
        top_bar.setContentsMargins(10, 6, 10, 6)
        top_bar.setSpacing(16)
        top_bar.addWidget(QLabel(self._summary()))
        top_bar.addStretch()
        top_bar.addWidget(self.status)
        top_bar.addWidget(self.stationary_toggle)
        top_bar.addWidget(self.cell_toggle)
        top_bar.addWidget(self.screenshot_button)

        upper = QSplitter(Qt.Orientation.Horizontal)
        upper.addWidget(self.scene)
        upper.addWidget(self.details)
        upper.setStretchFactor(0, 1)
        upper.setSizes([900, 320])
        whole = QSplitter(Qt.Orientation.Vertical)
        whole.addWidget(upper)
        whole.addWidget(self.table)
        whole.setStretchFactor(0, 1)
        table_height = self.table.horizontalHeader().sizeHint().height() + 30 * min(len(self.sites), 8) + 6
        whole.setSizes([760 - table_height, table_height])

        layout = QVBoxLayout(self)
        layout.setContentsMargins(0, 0, 0, 0)
        layout.setSpacing(0)
        layout.addLayout(top_bar)
        layout.addWidget(whole)

    def _summary(self) -> str:
        structure = self.record["structure"]
        model = (self.record.get("model") or {}).get("name")
        n_minima, n_other = len(self.record["sites"]), len(self.sites) - len(self.record["sites"])
        parts = [
            f"<b>{structure.get('formula', '')}</b>",
            f"{structure.get('spacegroup', '')} (No. {structure.get('spacegroup_number', '?')})",
            f"{n_minima} minim{'um' if n_minima == 1 else 'a'}"
            + (f", {n_other} saddle point{'' if n_other == 1 else 's'} or maxim{'um' if n_other == 1 else 'a'}"
               if n_other else ""),
        ]
        if model:
            parts.append(f"model: {model}")
        return " · ".join(parts)

    def _make_table(self) -> QTableWidget:
        fields = site_text.field_columns(self.sites)
        header = site_text.table_header(self.sites)
        table = QTableWidget(len(self.sites), len(header))
        table.setHorizontalHeaderLabels(header)
        table.verticalHeader().setVisible(False)
        table.setSelectionBehavior(QAbstractItemView.SelectionBehavior.SelectRows)
        table.setSelectionMode(QAbstractItemView.SelectionMode.SingleSelection)
        table.setEditTriggers(QAbstractItemView.EditTrigger.NoEditTriggers)
        table.setStyleSheet(TABLE_STYLE)
        for row, site in enumerate(self.sites):
            for column, text in enumerate(site_text.table_row(site, row, fields)):
                item = QTableWidgetItem(text)
                if column == 0:
                    item.setForeground(QBrush(QColor(self.colours[row])))
                    font = item.font()
                    font.setBold(True)
                    item.setFont(font)
                else:
                    item.setTextAlignment(Qt.AlignmentFlag.AlignCenter)
                table.setItem(row, column, item)
        table.horizontalHeader().setSectionResizeMode(QHeaderView.ResizeMode.ResizeToContents)
        table.horizontalHeader().setStretchLastSection(True)
        return table

    # --- what is shown ---------------------------------------------------------------------

    def markers(self, cell: Cell) -> list[SiteMarker]:
        result = []
        for row, site in enumerate(self.sites):
            shown = row < self.n_minima or self.stationary_toggle.isChecked()
            copies = site_copies(site, self.record, cell) if shown else np.empty((0, 3))
            centre = representative(site, self.record, cell, copies)
            result.append(SiteMarker(centre, copies, self.colours[row], row + 1))
        return result

    def show_cell(self, cell: Cell) -> None:
        self.cell = cell
        selected = self.scene.selected_site_idx if self.scene.crystal else 0
        self.scene.load_structure(crystal_in(self.record, cell), self.markers(cell), selected)
        diagonal = np.linalg.norm(cell.lattice.sum(axis=0))
        # Off the body diagonal, so that atoms and sites of a cubic cell do not hide each other.
        self.scene.view.opts.update(distance=max(8.0, 2.6 * diagonal), azimuth=28, elevation=18)
        self.scene.set_legend(self._legend())
        self.scene.view.update()

    def _legend(self) -> str:
        lines = []
        for row, site in enumerate(self.sites):
            energy = site_text.number(site.get("relative_energy_eV"), 3)
            lines.append(f"<span style='color:{self.colours[row]}'>●</span> <b>{row + 1}</b> "
                         f"{site.get('label') or ''} {site.get('kind', 'minimum')}, +{energy} eV")
        lines.append(f"<span style='color:#9aa4b1'>{self.cell.name}</span>")
        return "<br>".join(lines)

    def select_site(self, row: int) -> None:
        """Selects a site as a click on its row does."""
        self.table.selectRow(row)

    def _row_selected(self) -> None:
        rows = self.table.selectionModel().selectedRows()
        if not rows:
            return
        row = rows[0].row()
        if row >= self.n_minima and not self.stationary_toggle.isChecked():
            self.stationary_toggle.setChecked(True)
        self.scene.select_site(row, centre=True)
        self._show_details(row)

    def _site_picked(self, row: int) -> None:
        self.table.blockSignals(True)
        self.table.selectRow(row)
        self.table.blockSignals(False)
        self.table.viewport().update()
        self._show_details(row)

    def _show_details(self, row: int) -> None:
        self.details.setText(site_text.details_html(self.sites[row], row, self.colours[row]))

    # --- screenshot ------------------------------------------------------------------------

    @staticmethod
    def _default_screenshot_path(source: Path | None) -> Path:
        if source is None:
            return Path.cwd() / "tarvik_results.png"
        stem = source.name.removesuffix("_run.json").removesuffix(".json")
        return source.with_name(f"{stem}_results.png")

    def save_screenshot(self, path: Path) -> Path:
        """The window as the screen shows it (the 3D view's text included) as a PNG."""
        image = self.screen().grabWindow(self.winId())
        if image.isNull():
            image = self.grab()
        if not image.save(str(path), "PNG"):
            self.status.setText(f"cannot write {path}")
            raise OSError(f"cannot write the screenshot {path}")
        self.status.setText(f"saved {path.name}")
        return path
