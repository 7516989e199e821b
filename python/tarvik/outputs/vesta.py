"""A file in VESTA's own format: the crystal, bonds between host atoms, and the muons coloured by site."""

from __future__ import annotations

from pathlib import Path

from pymatgen.core import Structure
from vestacrystparser import VestaFile

from .colours import site_colour_255


def write_vesta(path: Path, structure: Structure, title: str) -> None:
    vesta = VestaFile()
    vesta.set_title(title)
    vesta.set_cell(*structure.lattice.abc, *structure.lattice.angles)
    muon_indices: dict[int, list[int]] = {}
    for index, (site, label, rank) in enumerate(
        zip(structure, structure.labels, structure.site_properties["muon_site"]), start=1
    ):
        # A bond drawn from a muon would suggest a chemical bond the potential knows nothing of.
        vesta.add_site(site.specie.symbol, label, *map(float, site.frac_coords), add_bonds=rank == 0)
        if rank:
            muon_indices.setdefault(rank, []).append(index)
    for rank, indices in muon_indices.items():
        vesta.set_site_color(indices, *site_colour_255(rank))
    vesta.sort_bonds()
    vesta.save(path)
