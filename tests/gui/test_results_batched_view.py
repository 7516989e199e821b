"""The batched scene draws what the viewer widget draws, in a handful of items."""

import numpy as np
import pytest
from gui_helpers import items_of, site
from PyQt6.QtTest import QTest

from tarvik.config import SHANNON_RADII


@pytest.fixture
def batched(qapp):
    from tarvik.gui.batched_view import BatchedStructureView

    widget = BatchedStructureView()
    widget.resize(900, 700)
    widget.show()
    assert QTest.qWaitForWindowExposed(widget)
    yield widget
    widget.close()
    widget.deleteLater()
    qapp.processEvents()


def brute_force_bonds(positions):
    d = np.linalg.norm(positions[:, None] - positions[None], axis=2)
    i, j = np.nonzero(np.triu((d > 0.8) & (d < 2.5), 1))
    return {pair(positions[a], positions[b]) for a, b in zip(i, j)}


def pair(a, b):
    return frozenset(tuple(np.round(np.asarray(p, dtype=float), 4)) for p in (a, b))


@pytest.mark.parametrize("name, dims", [("rock_salt", (1, 1, 1)), ("perovskite", (1, 1, 1)), ("perovskite", (2, 3, 1))])
def test_same_atoms_as_the_widget_and_every_bond(request, viewer, batched, name, dims):
    crystal = request.getfixturevalue(name)
    tiled = dims != (1, 1, 1)
    sites = [site(crystal, [0.5, 0.5, 0.25], is_supercell=tiled)]
    viewer.load_structure(crystal, sites, 0, dims)
    batched.load_structure(crystal, sites, 0, dims)
    (ours, our_symbols), (theirs, their_symbols) = batched.last_render_data, viewer.last_render_data
    assert np.array_equal(ours, theirs) and np.array_equal(our_symbols, their_symbols)

    sprites, = items_of(batched.view, "SphereSprites")
    assert np.array_equal(sprites.centres, ours)
    assert np.allclose(sprites.radii, [0.5 * SHANNON_RADII[s] for s in our_symbols])
    segments = [item.pos for item in items_of(batched.view, "GLLinePlotItem") if item.mode == "lines"]
    drawn = {pair(a, b) for seg in segments for a, b in zip(seg[::2], seg[1::2])}
    assert brute_force_bonds(ours) <= drawn
    assert len(items_of(batched.view, "GLMeshItem")) == 0


def test_every_site_copy_is_tiled_in_a_supercell(perovskite, batched):
    sites = [site(perovskite, [0.5, 0.5, 0.25]), site(perovskite, [0.25, 0.25, 0.25])]
    batched.load_structure(perovskite, sites, 1, (2, 2, 3))
    positions, owners = batched.muon_render_data
    assert np.bincount(owners).tolist() == [12, 12]
    labels, = items_of(batched.view, "ScreenLabels")
    assert sorted(labels.texts) == ["1", "2"]
