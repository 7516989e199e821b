"""The viewer module's tables, hex_to_rgba, and its import without the GUI libraries."""

import inspect
import subprocess
import sys
import textwrap

import pytest

from tarvik.gui import visualizer as vis

CPK_TABLE = """
H #FFFFFF He #D9FFFF Li #CC80FF Be #C2FF00 B #FFB5B5 C #909090 N #3050F8 O #FF0D0D
F #90E050 Ne #B3E3F5 Na #AB5CF2 Mg #8AFF00 Al #BFA6A6 Si #F0C8A0 P #FF8000 S #FFFF30
Cl #1FF01F Ar #80D1E3 K #8F40D4 Ca #3DFF00 Sc #E6E6E6 Ti #BFC2C7 V #A6A6AB Cr #8A99C7
Mn #9C7AC7 Fe #E06633 Co #F090A0 Ni #50D050 Cu #C88033 Zn #7D80B0 Ga #C28F8F Ge #668F8F
As #BD80E3 Se #FFA100 Br #A62929 Kr #5CB8D1 Rb #702EB0 Sr #00FF00 Y #94FFFF Zr #94E0E0
Nb #73C2C9 Mo #54B5B5 Tc #3B9E9E Ru #248F8F Rh #0A7D8C Pd #006985 Ag #C0C0C0 Cd #FFD98F
In #A67573 Sn #668080 Sb #9E63B5 Te #D47A00 I #940094 Xe #429EB0 Cs #57178F Ba #00C900
La #70D4FF Ce #FFFFD4 Pr #D9FFD4 Nd #C7FFD4 Pm #A3FFD4 Sm #8FFFD4 Eu #61FFD4 Gd #45FFD4
Tb #30FFD4 Dy #1FFFD4 Ho #00FFD4 Er #00E6D4 Tm #00D4D4 Yb #00BFD4 Lu #00ABD4 Hf #4DC2FF
Ta #4DA6FF W #2194D6 Re #267DAB Os #26618E Ir #175487 Pt #D0D0E0 Au #FFD123 Hg #B8B8D0
Tl #A6544D Pb #575961 Bi #9E4FB5 Po #AB5C00 At #754F45 Rn #428296 Fr #420066 Ra #007D00
Ac #70ABFF Th #00BAFF Pa #00A1FF U #008FFF default #7F8C8D
""".split()


def reference_hex_to_rgba(hex_str, alpha=1.0):
    digits = hex_str.lstrip("#")
    step = len(digits) // 3
    return tuple(int(digits[i : i + step], 16) / 255.0 for i in range(0, len(digits), step)) + (alpha,)


def test_module_attributes_in_order():
    public = [name for name in vars(vis) if not name.startswith("__")]
    assert public == [
        "np", "List", "Optional",
        "QWidget", "QVBoxLayout", "QLabel", "QApplication", "QHBoxLayout", "QPushButton",
        "Qt", "QPoint", "QPointF", "QTimer", "pyqtSignal", "gl", "pg",
        "PYQTGRAPH_AVAILABLE", "COLOR_PRO_BG", "COLOR_COORD_AXIS", "COLOR_DIMENSION",
        "CPK_COLORS", "ELEMENT_COLORS", "hex_to_rgba",
        "ProfessionalViewport", "StructureVisualizer",
    ]  # fmt: skip
    import numpy
    import pyqtgraph
    import pyqtgraph.opengl
    from PyQt6 import QtCore

    assert vis.np is numpy and vis.gl is pyqtgraph.opengl and vis.pg is pyqtgraph
    assert vis.QPointF is QtCore.QPointF and vis.pyqtSignal is QtCore.pyqtSignal
    assert vis.PYQTGRAPH_AVAILABLE is True


def test_module_docstring():
    assert vis.__doc__ == (
        "\nDeveVere 3D Visualizer Module\n\nHigh-fidelity engineering viewport:\n"
        "- Primary Action: Professional Panning (MMB)\n"
        "- Secondary Action: Shift-Orbit (Technical Precision)\n"
        "- Performance: Multi-threaded mesh rendering\n"
        "- Aesthetics: Professional Command Colors\n"
    )


def test_colour_constants_and_tables():
    assert vis.COLOR_PRO_BG == "#1e1e1e"
    assert vis.COLOR_COORD_AXIS == (0.5, 0.6, 1.0, 0.6)
    assert vis.COLOR_DIMENSION == (1.0, 1.0, 0.0, 1.0)
    assert list(vis.CPK_COLORS.items()) == list(zip(CPK_TABLE[::2], CPK_TABLE[1::2]))
    assert len(vis.CPK_COLORS) == 93 and "Np" not in vis.CPK_COLORS
    assert vis.ELEMENT_COLORS == [
        "#FF6B6B", "#4ECDC4", "#45B7D1", "#96CEB4", "#FFEAA7", "#DDA0DD", "#98D8C8", "#F7DC6F",
    ]  # fmt: skip


@pytest.mark.parametrize(
    "args, expected",
    [
        (("#FF6B6B",), (1.0, 107 / 255, 107 / 255, 1.0)),
        (("#FFFFFF", 0.5), (1.0, 1.0, 1.0, 0.5)),
        (("FFFFFF",), (1.0, 1.0, 1.0, 1.0)),
        (("#FFF",), (15 / 255, 15 / 255, 15 / 255, 1.0)),
        (("#FF000080",), (1.0, 0.0, 0.0, 128 / 255, 1.0)),
        (("##4ECDC4",), (78 / 255, 205 / 255, 196 / 255, 1.0)),
        (("#abcdefa", 2), None),
        (("#7F8C8D", "kept"), None),
    ],
)
def test_hex_to_rgba_matches_the_python_expression(args, expected):
    got = vis.hex_to_rgba(*args)
    assert got == reference_hex_to_rgba(*args)
    assert got[-1] is args[-1] if len(args) == 2 else got[-1] == 1.0
    if expected is not None:
        assert got == expected


@pytest.mark.parametrize("text", ["#FF", "#", "", "##"])
def test_hex_to_rgba_too_short_fails_like_range(text):
    with pytest.raises(ValueError, match=r"^range\(\) arg 3 must not be zero$"):
        vis.hex_to_rgba(text)


@pytest.mark.parametrize("text, chunk", [("#GG0000", "GG"), ("#12 345", "12 "), ("#-10000", "-1")])
def test_hex_to_rgba_bad_digit_fails_like_int(text, chunk):
    try:
        int(chunk, 16)
    except ValueError as exc:
        expected = str(exc)
    else:
        expected = None
    if expected is None:
        assert vis.hex_to_rgba(text) == reference_hex_to_rgba(text)
    else:
        with pytest.raises(ValueError) as info:
            vis.hex_to_rgba(text)
        assert str(info.value) == expected


def test_hex_to_rgba_surface():
    f = vis.hex_to_rgba
    assert (f.__name__, f.__qualname__, f.__module__) == ("hex_to_rgba", "hex_to_rgba", "tarvik.gui.visualizer")
    assert str(inspect.signature(f)) == "(hex_str, alpha=1.0)"
    with pytest.raises(AttributeError, match="'int' object has no attribute 'lstrip'"):
        f(0xFFFFFF)


HIDE_MODULES = """
import sys
class Hide:
    def find_spec(self, name, path=None, target=None):
        if name == {root!r} or name.startswith({root!r} + "."):
            raise ImportError("hidden: " + name)
sys.meta_path.insert(0, Hide())
"""


def run_hidden(root, body):
    script = textwrap.dedent(HIDE_MODULES.format(root=root)) + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env={**__import__("os").environ, "QT_QPA_PLATFORM": "offscreen"})
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_without_pyqtgraph_the_viewer_reports_the_failure():
    out = run_hidden("pyqtgraph", """
        from PyQt6.QtWidgets import QApplication, QLabel
        app = QApplication([])
        from tarvik.gui import visualizer as vis
        print(vis.PYQTGRAPH_AVAILABLE, hasattr(vis, "ProfessionalViewport"), hasattr(vis, "gl"))
        w = vis.StructureVisualizer()
        layout = w.layout()
        label = layout.itemAt(0).widget()
        print(layout.count(), type(label).__name__, repr(label.text()).replace(" ", "_"), hasattr(w, "view"))
        print(vis.hex_to_rgba("#FFFFFF") == (1.0, 1.0, 1.0, 1.0))
    """)
    assert out == ["False", "False", "False", "1", "QLabel", "'Critical_Failure:_Dependency_check_failed.'",
                   "False", "True"]


def test_without_pyqt6_the_module_still_imports():
    out = run_hidden("PyQt6", """
        from tarvik.gui import visualizer as vis
        print(vis.PYQTGRAPH_AVAILABLE, hasattr(vis, "StructureVisualizer"), hasattr(vis, "QWidget"))
        print(len(vis.CPK_COLORS), vis.hex_to_rgba("#FF6B6B")[0])
    """)
    assert out == ["False", "False", "False", "93", "1.0"]
