"""What a person reads during and after a run: a progress bar and a summary."""

from __future__ import annotations

import sys


class ProgressBar:
    """A one-line bar on standard error, redrawn in place."""

    def __init__(self, total: int, label: str, width: int = 30, stream=None):
        self.total, self.label, self.width = total, label, width
        self.stream = stream or sys.stderr
        self.done = 0

    def advance(self) -> None:
        self.done += 1
        filled = self.width * self.done // max(self.total, 1)
        bar = "#" * filled + "." * (self.width - filled)
        end = "\n" if self.done >= self.total else ""
        self.stream.write(f"\r{self.label} [{bar}] {self.done}/{self.total}{end}")
        self.stream.flush()


def site_table(sites, energy_ref: float) -> str:
    """Ranked sites: fractional position, energy above the lowest, multiplicity."""
    elements = list(sites[0].distances) if sites else []
    header = ["#", "frac x", "frac y", "frac z", "E-Emin/eV", "mult", "conf/%", "ZPE/eV"]
    header += [f"d({el})/Å" for el in elements]
    rows = [header]
    for rank, site in enumerate(sites, start=1):
        rows.append(
            [str(rank)]
            + [f"{x:.4f}" for x in site.frac_coords]
            + [f"{site.energy - energy_ref:.3f}", str(site.count), f"{site.probability:.1f}", f"{site.zpe:.3f}"]
            + [f"{site.distances[el]:.3f}" for el in elements]
        )
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    return "\n".join("  ".join(cell.rjust(w) for cell, w in zip(row, widths)) for row in rows)
