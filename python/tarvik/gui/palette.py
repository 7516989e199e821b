"""Colours of the results window.

Muon sites take strong colours that none of the common elements' CPK
colours comes close to, so a site never looks like an atom; yellow is
left out because the viewer widget uses it for the cell and the selection.
"""

from __future__ import annotations

SITE_COLOURS = ("#00E5FF", "#FF3DBB", "#76FF03", "#FF6E40", "#B388FF", "#1DE9B6", "#2979FF", "#FF80AB")
CELL_EDGE = "#9AA4B1"
BOND = "#FFFFFF"
SELECTION_RING = "#FFFFFF"
MARKER_RING = "#101010"


def site_colour(index: int) -> str:
    return SITE_COLOURS[index % len(SITE_COLOURS)]


def rgba(hex_colour: str, alpha: float = 1.0) -> tuple[float, float, float, float]:
    value = hex_colour.lstrip("#")
    return tuple(int(value[i : i + 2], 16) / 255 for i in (0, 2, 4)) + (alpha,)


def rgb255(hex_colour: str) -> tuple[int, int, int]:
    value = hex_colour.lstrip("#")
    return tuple(int(value[i : i + 2], 16) for i in (0, 2, 4))
