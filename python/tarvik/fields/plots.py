"""PNG figures of the fields step, drawn headless with matplotlib's Agg."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from .kubo_toyabe import kubo_toyabe


def _figure():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt, plt.subplots(figsize=(6.4, 4.0), dpi=120)


def polarisation_png(path: Path, label: str, times, polarisation, delta: float, nuclei: int) -> Path:
    """muspinsim's zero-field polarisation of a site beside the Kubo–Toyabe curve of its Δ."""
    plt, (fig, ax) = _figure()
    fine = np.linspace(0, float(np.max(times)), 400)
    ax.plot(times, polarisation, "o-", ms=3, label=f"muspinsim: muon + {nuclei} nearest nuclei")
    ax.plot(fine, kubo_toyabe(fine, delta), "-", label=f"Kubo–Toyabe, Δ = {delta:.3f} μs⁻¹ (all nuclei)")
    ax.set(xlabel="time (μs)", ylabel="zero-field polarisation", title=f"{label}: muon–nuclear dipolar relaxation",
           ylim=(-0.1, 1.05))
    ax.axhline(1 / 3, color="grey", lw=0.5)
    ax.legend(loc="upper right", fontsize=8)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return path


def field_distribution_png(path: Path, sites: list[dict]) -> Path:
    """The zero-field |B| a powder shows at each site: one line per field, height its share of muons."""
    plt, (fig, ax) = _figure()
    for index, site in enumerate(s for s in sites if "b_powder_T" in s.get("fields", {})):
        fields = np.array(site["fields"]["b_powder_T"])
        offset = 0.004 * index * max(1e-9, float(np.max(fields[:, 0])))
        ax.vlines(fields[:, 0] + offset, 0, fields[:, 1], lw=3, color=f"C{index}", label=site["label"])
    ax.set(xlabel="|B| at the muon (T)", ylabel="fraction of the site's muons", ylim=(0, 1.05),
           title="Local field in zero field, powder")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return path
