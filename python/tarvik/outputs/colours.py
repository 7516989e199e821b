"""One colour per muon site, the same in every file and picture that shows the sites."""

from __future__ import annotations

from matplotlib import colormaps

# Tab10 without its grey, which reads as a host atom.
_PALETTE = [c for i, c in enumerate(colormaps["tab10"].colors) if i != 7]


def site_colour(rank: int) -> tuple[float, float, float]:
    """RGB in 0..1 for the site of this rank (1 = lowest)."""
    return tuple(_PALETTE[(rank - 1) % len(_PALETTE)])


def site_colour_255(rank: int) -> tuple[int, int, int]:
    return tuple(round(255 * c) for c in site_colour(rank))
