"""_render_model: what is drawn in unit-cell and supercell mode, and how it looks."""

import itertools

import numpy as np
import pytest
from gui_helpers import items_of, site, synthetic, wait

import tarvik.config

EDGES = [(0, 1), (0, 2), (0, 4), (1, 3), (1, 5), (2, 3), (2, 6), (3, 7), (4, 5), (4, 6), (5, 7), (6, 7)]
PALETTE = ["#FF6B6B", "#4ECDC4", "#45B7D1", "#96CEB4", "#FFEAA7", "#DDA0DD", "#98D8C8", "#F7DC6F"]


def unit_cell_reference(crystal):
    n, lattice = crystal.n_atoms_unit, crystal.lattice_matrix
    pos, sym = crystal.positions[: 27 * n], crystal.symbols[: 27 * n]
    frac = pos @ np.linalg.inv(lattice)
    keep = np.all((frac >= -0.01) & (frac <= 1.01), axis=1)
    return pos[keep], sym[keep]


def supercell_reference(crystal, dims):
    n, lattice = crystal.n_atoms_unit, crystal.lattice_matrix
    ranges = [range(-(d // 2), d - d // 2) for d in dims]
    blocks = [crystal.positions[:n] + np.array(cell) @ lattice for cell in itertools.product(*ranges)]
    return np.vstack(blocks), np.tile(crystal.symbols[:n], len(blocks))


def bond_reference(positions):
    m = len(positions)
    return [
        (i, j)
        for i in range(m)
        for j in range(i + 1, min(i + 100, m))
        if 0.8 < np.sqrt(np.sum((positions[i] - positions[j]) ** 2)) < 2.5
    ]


def box(lo, hi):
    return [np.array([x, y, z]) for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]


def cell_box(lattice, lo, hi):
    return [i * lattice[0] + j * lattice[1] + k * lattice[2] for i in (lo[0], hi[0]) for j in (lo[1], hi[1])
            for k in (lo[2], hi[2])]  # fmt: skip


def lines(view, color):
    return [item for item in items_of(view, "GLLinePlotItem") if tuple(item.color) == color]


def assert_outline(items, corners, width):
    assert len(items) == 12
    for item, (s, e) in zip(items, EDGES):
        assert item.width == width
        # pyqtgraph keeps line vertices as float32
        assert np.array_equal(item.pos, np.array([corners[s], corners[e]], dtype=np.float32))


def matrix(item):
    return np.array(item.transform().data()).reshape(4, 4).T


def test_unit_cell_mode(viewer, vis, perovskite):
    sites = [site(perovskite, [0.5, 0.5, 0.25]), site(perovskite, [0.25, 0.25, 0.25])]
    viewer.load_structure(perovskite, sites, 1, (2, 2, 2))
    view = viewer.view
    positions, symbols = viewer.last_render_data
    expected_pos, expected_sym = unit_cell_reference(perovskite)
    assert np.array_equal(positions, expected_pos) and np.array_equal(symbols, expected_sym)
    assert len(positions) == 8 + 1 + 6  # Sr on every corner, Ti in the body, O on every face

    L = perovskite.lattice_matrix
    assert_outline(lines(view, (1, 1, 0, 0.8)), cell_box(L, (0, 0, 0), (1, 1, 1)), 2.5)
    assert lines(view, (1, 0, 1, 0.5)) == [] and lines(view, (0, 1, 1, 0.6)) == []

    bonds = lines(view, (1.0, 1.0, 1.0, 0.3))
    assert len(bonds) == 6  # Ti-O
    assert [b.pos.tolist() for b in bonds] == [
        np.array([positions[i], positions[j]], dtype=np.float32).tolist() for i, j in bond_reference(positions)
    ]
    assert all(b.width == 3.0 for b in bonds)

    meshes = items_of(view, "GLMeshItem")
    order = [i for s in sorted(set(symbols)) for i in np.flatnonzero(symbols == s)]
    assert len(meshes) == len(order)
    for mesh, i in zip(meshes, order):
        k = sorted(set(symbols)).index(symbols[i])
        r = tarvik.config.SHANNON_RADII[symbols[i]] * 0.5
        rgb = tuple(int(PALETTE[k][c : c + 2], 16) / 255 for c in (1, 3, 5))
        assert mesh.opts["color"] == pytest.approx(rgb + (1.0,))
        assert mesh.opts["shader"] == "shaded"
        assert np.allclose(matrix(mesh)[:3, :3], np.eye(3) * r, atol=1e-6)
        assert np.allclose(matrix(mesh)[:3, 3], positions[i], atol=1e-5)
    assert meshes[0].opts["meshdata"] is meshes[-1].opts["meshdata"]
    assert np.array_equal(meshes[0].opts["meshdata"].vertexes(), vis.gl.MeshData.sphere(rows=12, cols=12).vertexes())

    markers = items_of(view, "GLScatterPlotItem")[1:]
    assert [m.size for m in markers] == [0.3 / 2.0 * 0.45 * 200 * 1.5, 0.3 / 2.0 * 0.45 * 200 * 2.5]
    assert [tuple(m.color) for m in markers] == [(0.7, 0.0, 0.7, 1.0), (1.0, 1.0, 0.0, 1.0)]
    assert np.array_equal(markers[1].pos, np.array([sites[1].cart_coords], dtype=np.float32)) and markers[1].pxMode

    nearest_line, = lines(view, (1, 1, 0, 1))
    d = np.linalg.norm(positions - sites[1].cart_coords, axis=1)
    atom = int(np.argmin(d))
    assert np.array_equal(nearest_line.pos, np.array([sites[1].cart_coords, positions[atom]], dtype=np.float32))
    assert nearest_line.width == 3.0
    label = items_of(view, "GLTextItem")[-1]
    assert label.text == f"{symbols[atom]}: {d[atom]:.3f} A" == "Sr: 1.691 A"  # Sr and Ti tie: the first wins
    assert np.allclose(label.pos, (sites[1].cart_coords + positions[atom]) / 2)
    assert label.color.getRgb() == (255, 255, 0, 255)
    assert label.font.pointSize() == 14 and label.font.bold()


def test_rock_salt_repeats_boundary_atoms_and_has_no_bonds(viewer, rock_salt):
    # The tetrahedral hole is as far from Na as from Cl: the first drawn atom wins.
    viewer.load_structure(rock_salt, [site(rock_salt, [0.25, 0.25, 0.25])])
    positions, symbols = viewer.last_render_data
    assert symbols.tolist().count("Na") == 14 and symbols.tolist().count("Cl") == 13
    assert lines(viewer.view, (1.0, 1.0, 1.0, 0.3)) == []
    assert symbols[0] == "Na"
    assert items_of(viewer.view, "GLTextItem")[-1].text == f"Na: {np.sqrt(3) * 5.64 / 4:.3f} A"


@pytest.mark.parametrize("dims", [(2, 2, 2), (1, 1, 1), (3, 1, 2)])
def test_supercell_mode(viewer, perovskite, dims):
    sites = [site(perovskite, [0.5, 0.5, 0.25]), site(perovskite, [0.1, 0.2, 0.3], is_supercell=True)]
    viewer.load_structure(perovskite, sites, 5, dims)
    positions, symbols = viewer.last_render_data
    expected_pos, expected_sym = supercell_reference(perovskite, dims)
    assert np.array_equal(positions, expected_pos) and np.array_equal(symbols, expected_sym)

    L = perovskite.lattice_matrix
    lo = [-(d // 2) for d in dims]
    hi = [d - d // 2 for d in dims]
    corners = cell_box(L, lo, hi)
    assert_outline(lines(viewer.view, (1, 0, 1, 0.5)), corners, 2.0)
    assert_outline(lines(viewer.view, (0, 1, 1, 0.6)), box(np.min(corners, axis=0), np.max(corners, axis=0)), 1.5)
    assert lines(viewer.view, (1, 1, 0, 0.8)) == []
    assert len(lines(viewer.view, (1.0, 1.0, 1.0, 0.3))) == len(bond_reference(positions))
    assert len(items_of(viewer.view, "GLMeshItem")) == len(positions)
    # selected index 5 is out of range: no site is highlighted
    assert lines(viewer.view, (1, 1, 0, 1)) == [] and len(items_of(viewer.view, "GLTextItem")) == 1


def test_bond_window_and_strict_limits(viewer):
    # From atom 0: atom 1 at 0.8 A, atom 2 at 2.5 A, atom 3 at 0.81 A, atom 99
    # at 1.0 A (inside the window of 100) and atom 100 at 1.0 A (outside).
    far = [[10 + 3 * (i % 10), 10 + 3 * (i // 10), 40] for i in range(95)]
    pos = [[1, 1, 1], [1.8, 1, 1], [1, 3.5, 1], [1, 1, 1.81]] + far + [[1, 2, 1], [1, 1, 2]]
    crystal = synthetic(np.eye(3) * 80, np.array(pos, dtype=float), ["H"] * len(pos))
    viewer.load_structure(crystal)
    drawn = viewer.last_render_data[0]
    assert np.array_equal(drawn, np.array(pos, dtype=float))
    pairs = bond_reference(drawn)
    assert (0, 3) in pairs and (0, 99) in pairs
    assert (0, 1) not in pairs and (0, 2) not in pairs and (0, 100) not in pairs
    bonds = lines(viewer.view, (1.0, 1.0, 1.0, 0.3))
    assert [b.pos.tolist() for b in bonds] == [
        np.array([drawn[i], drawn[j]], dtype=np.float32).tolist() for i, j in pairs
    ]


def test_filter_tolerance(viewer):
    frac = np.array([[0, 0.5, 0.5], [-0.02, 0.5, 0.5], [1.01, 0.2, 0.2], [-0.01, 0.3, 0.3], [1.0100001, 0.1, 0.1]])
    # A cell of 8 A scales by a power of two: -0.01 and 1.01 stay exact.
    crystal = synthetic(np.eye(3) * 8, frac * 8, ["Fe", "Co", "Ni", "Cu", "Zn"])
    viewer.load_structure(crystal)
    positions, symbols = viewer.last_render_data
    expected_pos, expected_sym = unit_cell_reference(crystal)
    assert np.array_equal(positions, expected_pos) and np.array_equal(symbols, expected_sym)
    a = (positions @ np.linalg.inv(crystal.lattice_matrix))[:, 0]
    # Fe at 0 shows again at 1; Co shows only through its image at 0.98, Zn
    # only through its image at 0.0100001; -0.01 and 1.01 are inside.
    assert sorted(a[symbols == "Fe"]) == [0.0, 1.0]
    assert np.allclose(sorted(a[symbols == "Co"]), [0.98])
    assert np.allclose(sorted(a[symbols == "Zn"]), [0.0100001])
    assert np.allclose(sorted(a[symbols == "Cu"]), [-0.01, 0.99])
    assert np.allclose(sorted(a[symbols == "Ni"]), [0.01, 1.01])


def test_nine_elements_wrap_the_palette_and_missing_radii_default(viewer, monkeypatch):
    names = ["Ag", "B", "C", "D", "E", "F", "G", "H", "I"]
    crystal = synthetic(np.eye(3) * 30, [[3 * i + 1.0, 5.0, 5.0] for i in range(9)], names)
    monkeypatch.setattr(tarvik.config, "SHANNON_RADII", {"Ag": 1.0, "H": 0.5})
    viewer.load_structure(crystal, [site(crystal, [0.9, 0.9, 0.9])])
    meshes = items_of(viewer.view, "GLMeshItem")
    colours = [m.opts["color"] for m in meshes]
    assert colours[8] == colours[0] != colours[1]
    assert [round(matrix(m)[0, 0], 6) for m in meshes] == [0.5] + [0.4] * 6 + [0.25, 0.4]
    marker = items_of(viewer.view, "GLScatterPlotItem")[-1]
    assert marker.size == 0.5 / 2.0 * 0.45 * 200 * 2.5


def test_nearest_atom_ties_go_to_the_first(viewer):
    crystal = synthetic(np.eye(3) * 10, [[6.0, 5, 5], [4.0, 5, 5]], ["Li", "Be"])
    viewer.load_structure(crystal, [site(crystal, [0.5, 0.5, 0.5])])
    line, = lines(viewer.view, (1, 1, 0, 1))
    assert line.pos[1].tolist() == [6.0, 5, 5]
    assert items_of(viewer.view, "GLTextItem")[-1].text == "Li: 1.000 A"


def test_missing_is_supercell_means_unit_cell_mode(viewer, perovskite):
    class Site:
        cart_coords = [1.0, 1.0, 1.0]

    viewer.load_structure(perovskite, [Site()], 0, (2, 2, 2))
    assert len(viewer.last_render_data[0]) == 15


def test_distance_label_failure_keeps_the_line(viewer, vis, perovskite, monkeypatch):
    made = []

    def text_item(**kwargs):
        made.append(kwargs["text"])
        if kwargs["text"] != "O":
            raise RuntimeError("no font")
        return real(**kwargs)

    real = vis.gl.GLTextItem
    monkeypatch.setattr(vis.gl, "GLTextItem", text_item)
    viewer.load_structure(perovskite, [site(perovskite, [0.5, 0.5, 0.25])])
    assert made == ["O", "Ti: 0.976 A"]
    assert len(lines(viewer.view, (1, 1, 0, 1))) == 1 and len(items_of(viewer.view, "GLTextItem")) == 1


def test_radii_table_is_imported_after_outline_and_bonds(viewer, perovskite, monkeypatch):
    monkeypatch.delattr(tarvik.config, "SHANNON_RADII")
    with pytest.raises(ImportError, match="cannot import name 'SHANNON_RADII' from 'tarvik.config'"):
        viewer.load_structure(perovskite, [site(perovskite, [0.5, 0.5, 0.25])])
    kinds = [type(i).__name__ for i in viewer.view.items]
    assert kinds == ["GLGridItem", "GLAxisItem", "GLScatterPlotItem", "GLTextItem"] + ["GLLinePlotItem"] * (12 + 6)


@pytest.mark.parametrize(
    "lattice, sites, dims, error",
    [
        (np.zeros((3, 3)), [], (1, 1, 1), np.linalg.LinAlgError),
        (np.eye(3) * 5, [{"is_supercell": True}], (2, 2), ValueError),
        (np.eye(3) * 5, [{}], (1, 1, 1), ValueError),
    ],
)
def test_array_failures_propagate(viewer, lattice, sites, dims, error):
    class Crystal:
        n_atoms_unit = 1
        lattice_matrix = lattice
        positions = np.full((27, 3), 50.0)  # outside the cell: nothing is drawn in unit-cell mode
        symbols = np.array(["Fe"] * 27)

    class Site:
        cart_coords = [1.0, 1.0, 1.0]

        def __init__(self, fields):
            self.__dict__.update(fields)

    with pytest.raises(error):
        viewer.load_structure(Crystal(), [Site(f) for f in sites], 0, dims)


def palette_pixels(image, hex_colour):
    """Pixels that are the colour shaded by a factor between 0.35 and 1."""
    target = np.array([int(hex_colour[c : c + 2], 16) for c in (1, 3, 5)], dtype=float)
    rgb = image[..., :3].astype(float)
    k = rgb.max(axis=-1) / target.max()
    close = np.all(np.abs(rgb - k[..., None] * target) <= 3, axis=-1)
    return int(np.count_nonzero(close & (k > 0.35)))


def test_rendered_pixels(viewer, rock_salt):
    from PyQt6.QtGui import QImage

    viewer.load_structure(rock_salt)
    viewer.view.opts["distance"] = 20
    wait(100)
    image = viewer.view.grabFramebuffer().convertToFormat(QImage.Format.Format_RGB888)
    pixels = np.frombuffer(image.constBits().asstring(image.sizeInBytes()), np.uint8)
    pixels = pixels.reshape(image.height(), image.bytesPerLine())[:, : image.width() * 3].reshape(
        image.height(), image.width(), 3
    )
    colours, counts = np.unique(pixels.reshape(-1, 3), axis=0, return_counts=True)
    assert tuple(colours[np.argmax(counts)]) == (0x1E, 0x1E, 0x1E)
    # Cl sorts first (palette entry 0), Na second.
    assert palette_pixels(pixels, PALETTE[0]) > 200
    assert palette_pixels(pixels, PALETTE[1]) > 200
    assert palette_pixels(pixels, PALETTE[2]) == 0
