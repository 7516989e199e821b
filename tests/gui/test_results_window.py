"""The results window on a real X server: table and 3D view select the same site, cells, screenshot."""

import itertools

import numpy as np
import pytest
from gui_helpers import items_of, wait
from PyQt6.QtCore import QPoint, Qt
from PyQt6.QtGui import QImage
from PyQt6.QtTest import QTest
from results_record import LATTICE, copper_record

from tarvik.gui import palette

CUBE = 2 * 1.807140167


@pytest.fixture
def window(qapp):
    from tarvik.gui.results_window import ResultsWindow

    widget = ResultsWindow(copper_record(fields=True))
    widget.stationary_toggle.setChecked(True)
    widget.resize(1100, 760)
    widget.show()
    assert QTest.qWaitForWindowExposed(widget)
    wait(200)
    yield widget
    widget.close()
    widget.deleteLater()
    qapp.processEvents()


def set_cell(window, conventional: bool):
    if window.cell_toggle.isChecked() != conventional:
        window.cell_toggle.click()
    wait(100)


def selected_row(window):
    return [index.row() for index in window.table.selectionModel().selectedRows()]


def site_pixels(image: QImage, colour: str) -> int:
    """How many pixels of `image` have exactly the site colour."""
    image = image.convertToFormat(QImage.Format.Format_RGB888)
    rgb = np.frombuffer(image.constBits().asstring(image.sizeInBytes()), dtype=np.uint8)
    rgb = rgb.reshape(image.height(), image.bytesPerLine())[:, : 3 * image.width()].reshape(image.height(), -1, 3)
    return int(np.sum(np.all(rgb == palette.rgb255(colour), axis=2)))


def expected_copies(site: int, conventional: bool) -> set:
    """Sites of fcc copper written out: octahedral at ½ 0 0 and ½ ½ ½, tetrahedral at ¼ ¼ ¼ (cube)."""
    if conventional:
        if site == 0:
            grid = [p for p in itertools.product((0, 0.5, 1), repeat=3) if sum(x == 0.5 for x in p) in (1, 3)]
        else:
            grid = list(itertools.product((0.25, 0.75), repeat=3))
        points = np.array(grid) * CUBE
    else:
        fracs = [[0.5, 0.5, 0.5]] if site == 0 else [[0.25] * 3, [0.75] * 3]
        points = np.array(fracs) @ np.array(LATTICE)
    return {tuple(np.round(p, 6)) for p in points}


@pytest.mark.parametrize("conventional", [True, False], ids=["conventional", "dft"])
def test_every_equivalent_position_in_its_site_colour(window, conventional):
    set_cell(window, conventional)
    positions, owners = window.scene.muon_render_data
    for site in (0, 1):
        assert {tuple(np.round(p, 6)) for p in positions[owners == site]} == expected_copies(site, conventional)
    expected = np.array([palette.rgba(window.colours[k]) for k in owners])
    drawn = [item.color for item in items_of(window.scene.view, "GLScatterPlotItem")
             if isinstance(item.color, np.ndarray) and len(item.color) == len(owners)]
    assert any(np.allclose(colours, expected) for colours in drawn)


@pytest.mark.parametrize("row", [1, 0])
def test_row_click_selects_the_site_and_centres_the_camera(window, row):
    item = window.table.item(row, 0)
    QTest.mouseClick(window.table.viewport(), Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier,
                     window.table.visualItemRect(item).center())
    wait()
    scene = window.scene
    assert scene.selected_site_idx == row
    centre = scene.view.opts["center"]
    positions, owners = scene.muon_render_data
    assert any(np.allclose([centre.x(), centre.y(), centre.z()], p) for p in positions[owners == row])
    assert window.sites[row]["label"] in window.details.text()


def visible_copy(window, site):
    """Screen point of a drawn copy of `site` whose pixel on screen has the site's colour."""
    scene = window.scene
    frame = scene.view.grabFramebuffer().convertToFormat(QImage.Format.Format_RGB888)
    positions, owners = scene.muon_render_data
    screen, in_front = scene.screen_positions(positions[owners == site])
    for (x, y), front in zip(screen, in_front):
        pixel = frame.pixelColor(round(x), round(y))
        if front and (pixel.red(), pixel.green(), pixel.blue()) == palette.rgb255(window.colours[site]):
            return QPoint(round(x), round(y))
    raise AssertionError(f"no copy of site {site} is visible")


@pytest.mark.parametrize("conventional", [True, False], ids=["conventional", "dft"])
def test_clicking_a_muon_selects_its_row(window, conventional):
    set_cell(window, conventional)
    for site in (1, 0):
        QTest.mouseClick(window.scene.view, Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier,
                         visible_copy(window, site))
        wait()
        assert selected_row(window) == [site]
        assert window.scene.selected_site_idx == site
        assert window.sites[site]["label"] in window.details.text()


def test_cell_toggle_changes_the_drawn_cell(window):
    scene = window.scene
    cube = np.array(list(itertools.product((0, 1), repeat=3))) * CUBE
    rhombohedron = np.array(list(itertools.product((0, 1), repeat=3))) @ np.array(LATTICE)
    assert window.cell_toggle.isChecked()
    assert np.allclose(scene.cell_corners, cube) and len(scene.last_render_data[0]) == 14
    window.cell_toggle.click()
    wait()
    assert np.allclose(scene.cell_corners, rhombohedron) and len(scene.last_render_data[0]) == 8
    edges = [item.pos for item in items_of(scene.view, "GLLinePlotItem") if len(item.pos) == 24]
    assert any(np.allclose(sorted(map(tuple, e)), sorted(map(tuple, np.repeat(rhombohedron, 3, axis=0))))
               for e in edges)


def test_screenshot_button_writes_a_png_showing_the_site_colours(window, tmp_path):
    window.screenshot_path = tmp_path / "Cu_results.png"
    window.screenshot_button.click()
    wait()
    assert window.screenshot_path.stat().st_size > 0
    image = QImage(str(window.screenshot_path))
    assert image.width() >= window.width() and image.height() >= window.height()
    for colour in window.colours:
        assert site_pixels(image, colour) > 50


def test_maxima_are_drawn_on_request_or_when_their_row_is_chosen(window):
    window.stationary_toggle.setChecked(False)
    window.select_site(0)
    wait()
    assert set(window.scene.muon_render_data[1]) == {0}
    window.select_site(1)
    wait()
    assert window.stationary_toggle.isChecked() and set(window.scene.muon_render_data[1]) == {0, 1}
    assert window.scene.selected_site_idx == 1


def test_clicking_an_atom_names_it_in_a_note_clear_of_the_axis_overlay(window):
    scene = window.scene
    atoms, symbols = scene.last_render_data
    atom_screen, _ = scene.screen_positions(atoms)
    muon_screen, _ = scene.screen_positions(scene.muon_render_data[0])
    # The atom standing farthest on screen from every muon.
    gaps = np.min(np.linalg.norm(atom_screen[:, None] - muon_screen[None], axis=2), axis=1)
    x, y = atom_screen[int(np.argmax(gaps))]
    selected = scene.selected_site_idx
    QTest.mouseClick(scene.view, Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier, QPoint(round(x), round(y)))
    wait()
    note = scene.site_label
    assert note.isVisible() and note.text().startswith("Cu atom at (")
    assert note.width() >= note.sizeHint().width()
    assert note.y() >= scene.axis_label.y() + scene.axis_label.height()
    assert scene.selected_site_idx == selected
