"""What a person reads during and after a run: a progress bar and a summary."""

from __future__ import annotations

import sys


class ProgressBar:
    """A one-line bar on standard error, redrawn in place.

    Redrawing only makes sense on a terminal; into a file or pipe the bar is
    written once, when it is full.
    """

    def __init__(self, total: int, label: str, width: int = 30, stream=None):
        self.total, self.label, self.width = total, label, width
        self.stream = stream or sys.stderr
        self.live = self.stream.isatty()
        self.done = 0

    def advance(self) -> None:
        self.done += 1
        if not self.live and self.done < self.total:
            return
        filled = self.width * self.done // max(self.total, 1)
        bar = "#" * filled + "." * (self.width - filled)
        end = "\n" if self.done >= self.total else ""
        self.stream.write(f"\r{self.label} [{bar}] {self.done}/{self.total}{end}")
        self.stream.flush()


def site_table(sites, energy_ref: float, soft_modes) -> str:
    """Ranked sites: fractional position, energy above the lowest, multiplicity.

    A site whose energy curves downwards along some direction is a saddle
    point or a maximum that the relaxation reached on its symmetry manifold,
    not a minimum: its zero-point energy leaves those directions out and is
    marked with a star.
    """
    elements = list(sites[0].distances) if sites else []
    header = ["#", "frac x", "frac y", "frac z", "E-Emin/eV", "mult", "conf/%", "ZPE/eV"]
    header += [f"d({el})/Å" for el in elements]
    rows = [header]
    for rank, (site, soft) in enumerate(zip(sites, soft_modes), start=1):
        rows.append(
            [str(rank)]
            + [f"{x:.4f}" for x in site.frac_coords]
            + [f"{site.energy - energy_ref:.3f}", str(site.count), f"{site.probability:.1f}",
               f"{site.zpe:.3f}" + ("*" if soft else " ")]
            + [f"{site.distances[el]:.3f}" for el in elements]
        )
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    table = "\n".join("  ".join(cell.rjust(w) for cell, w in zip(row, widths)) for row in rows)
    if any(soft_modes):
        table += "\n* not a minimum: the energy falls along some direction (saddle point or maximum)"
    return table
