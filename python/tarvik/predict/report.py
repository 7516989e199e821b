"""What a person reads during and after a run: a progress bar and the tables of sites."""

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


def plural(n: int, one: str, many: str | None = None) -> str:
    return f"{n} {one if n == 1 else (many or one + 's')}"


# Console columns, in the order the record's site keys and the CSV give them (tarvik.outputs.columns).
COLUMNS = (
    ("label", "site", "{}"),
    ("kind", "kind", "{}"),
    ("frac", "frac x", "{:.4f}"),
    ("frac", "frac y", "{:.4f}"),
    ("frac", "frac z", "{:.4f}"),
    ("wyckoff", "Wyckoff", "{}"),
    ("site_symmetry", "symmetry", "{}"),
    ("multiplicity", "mult", "{}"),
    ("starts", "starts", "{}"),
    ("relative_energy_eV", "E-Emin/eV", "{:.3f}"),
    ("zpe_eV", "ZPE/eV", "{:.3f}"),
    ("confidence_percent", "conf/%", "{:.1f}"),
)


def _kind(site: dict) -> str:
    return f"saddle ({site['saddle_index']})" if site["kind"] == "saddle" else site["kind"]


def _table(sites: list[dict]) -> list[list[str]]:
    elements = list(sites[0]["nearest_distances_angstrom"])
    header = [title for _, title, _ in COLUMNS] + [f"d({el})/Å" for el in elements]
    rows = [header]
    for site in sites:
        cells = []
        for key, title, fmt in COLUMNS:
            value = _kind(site) if key == "kind" else site[key]
            if key == "frac":
                # Rounded first, so a coordinate a hair below 1 reads 0.0000.
                value = round(value["xyz".index(title[-1])], 4) % 1.0 + 0.0
            cells.append("" if value is None else fmt.format(value))
        cells += [f"{site['nearest_distances_angstrom'][el]:.3f}" for el in elements]
        rows.append(cells)
    return rows


def _render(rows: list[list[str]]) -> str:
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    return "\n".join("  ".join(cell.rjust(w) for cell, w in zip(row, widths)) for row in rows)


def site_table(result, settings) -> str:
    """The minima, ranked, then the saddle points and maxima apart (no confidence: not sites).

    E-Emin is the energy above the lowest minimum; ZPE is blank where the
    harmonic value has no meaning (not a minimum); the confidence formula is
    in the run record.
    """
    text = _render(_table(result.site_records)) if result.site_records else "(no energy minimum found)"
    if result.stationary_points:
        text += "\n\nSaddle points and maxima (the energy falls along 'saddle (k)' k directions):\n"
        text += _render(_table(result.stationary_points))
    return text
