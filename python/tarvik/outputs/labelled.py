"""The crystal with every muon position added as a labelled hydrogen atom.

No structure reader knows a muon, so each one is written as H; the label
(Mu1_1, Mu1_2, … for the copies of site Mu1) tells them from real hydrogen.
Labels are unique, as CIF requires of ``_atom_site_label``.
"""

from __future__ import annotations

import math
from collections import Counter

from pymatgen.core import Structure

MUON_SPECIES = "H"


def host_labels(structure: Structure) -> list[str]:
    """Element and a running number per element (Cu1, Cu2, …), as VESTA numbers atoms."""
    seen: Counter = Counter()
    labels = []
    for site in structure:
        symbol = site.specie.symbol
        seen[symbol] += 1
        labels.append(f"{symbol}{seen[symbol]}")
    return labels


def muon_label(site: dict, copy: int) -> str:
    return f"{site['label']}_{copy}"


def with_muons(structure: Structure, sites: list[dict]) -> Structure:
    """The host plus every equivalent position of every site, with per-atom records.

    Site properties: ``muon_site`` (the site's rank, 0 for host atoms),
    ``muon_energy_eV`` and ``muon_relative_energy_eV`` (NaN for host atoms).
    """
    species = [site.specie.symbol for site in structure]
    coords = [list(frac) for frac in structure.frac_coords]
    labels = host_labels(structure)
    rank = [0] * len(structure)
    energy = [math.nan] * len(structure)
    relative = [math.nan] * len(structure)
    for site in sites:
        for copy, frac in enumerate(site["equivalent_frac"], start=1):
            species.append(MUON_SPECIES)
            coords.append(list(frac))
            labels.append(muon_label(site, copy))
            rank.append(int(site["rank"]))
            energy.append(float(site["energy_eV"]))
            relative.append(float(site["relative_energy_eV"]))
    return Structure(
        structure.lattice,
        species,
        coords,
        labels=labels,
        site_properties={
            "muon_site": rank,
            "muon_energy_eV": energy,
            "muon_relative_energy_eV": relative,
        },
    )
