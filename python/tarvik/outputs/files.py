"""Every file of a run, written into a scratch folder first so that a failure leaves no partial set."""

from __future__ import annotations

import shutil
import tempfile
from pathlib import Path

from pymatgen.core import Structure

from .cif import write_cif
from .energy_map import plot_energy_map
from .energy_path import plot_energy_path
from .extxyz import write_extxyz
from .labelled import with_muons
from .site_csv import write_site_csv
from .site_json import write_site_json
from .supercell import checked_size, image_distance, muon_in_supercell, supercell_size
from .vesta import write_vesta

OPENS_IN = {
    "cif": "VESTA, pymatgen, ASE, Mercury",
    "extxyz": "ASE, OVITO",
    "vesta": "VESTA",
    "csv": "a spreadsheet, pandas",
    "json": "Python (json), any JSON reader",
    "png": "any image viewer",
    "poscar": "VASP, VESTA, ASE, pymatgen",
}


def write_all(
    output_dir: Path,
    structure: Structure,
    sites: list[dict],
    energy_model=None,
    *,
    supercell=None,
    min_image_distance=None,
) -> list[dict]:
    """Write the sites in every format, plots if an energy model is given, supercells if asked for.

    ``structure`` is the crystal in the cell of the DFT run and ``sites`` the
    run's site records, lowest first; ``energy_model(frac)`` returns the
    muon's energy in eV first. Returns one ``{path, format, opens_in}`` per
    file, in the order written.
    """
    if supercell is not None and min_image_distance is not None:
        raise ValueError("give a supercell size or a minimum muon–image distance, not both")
    if supercell is not None:
        supercell = checked_size(supercell)
    elif min_image_distance is not None:
        supercell = supercell_size(structure.lattice, float(min_image_distance))

    output_dir = Path(output_dir)
    output_dir.mkdir(parents=True, exist_ok=True)
    stem = structure.composition.reduced_formula
    with tempfile.TemporaryDirectory(dir=output_dir, prefix=".partial-") as scratch:
        written = _write_into(Path(scratch), stem, structure, sites, energy_model, supercell)
        files = []
        for name, fmt in written:
            target = output_dir / name
            shutil.move(str(Path(scratch) / name), target)
            files.append({"path": str(target), "format": fmt, "opens_in": OPENS_IN[fmt]})
    return files


def _write_into(folder: Path, stem: str, structure: Structure, sites, energy_model, supercell):
    """(file name, format) of every file written into folder."""
    formula = structure.composition.reduced_formula
    muons = with_muons(structure, sites)
    # CIF and POSCAR readers expect ASCII.
    title = f"{formula} with {len(sites)} muon site{'' if len(sites) == 1 else 's'} (H atoms labelled Mu1_1, Mu1_2, ...)"
    written = []
    for suffix, fmt, write in (
        ("cif", "cif", write_cif),
        ("xyz", "extxyz", write_extxyz),
        ("vesta", "vesta", write_vesta),
    ):
        name = f"{stem}_muon_sites.{suffix}"
        write(folder / name, muons, title)
        written.append((name, fmt))
    write_site_csv(folder / f"{stem}_muon_sites.csv", sites)
    write_site_json(folder / f"{stem}_muon_sites.json", structure, sites)
    written += [(f"{stem}_muon_sites.csv", "csv"), (f"{stem}_muon_sites.json", "json")]

    if energy_model is not None and sites:
        lattice = structure.lattice.matrix
        plot_energy_path(folder / f"{stem}_energy_path.png", lattice, sites, energy_model,
                         f"{formula}: muon energy along a path through the lowest sites")
        plot_energy_map(folder / f"{stem}_energy_map.png", structure, sites, energy_model)
        written += [(f"{stem}_energy_path.png", "png"), (f"{stem}_energy_map.png", "png")]

    if supercell is not None:
        # pymatgen's POSCAR writer imports its whole VASP package: only supercells need it.
        from .poscar import write_poscar

        size = "x".join(map(str, supercell))
        for site in sites:
            cell = muon_in_supercell(structure, site, supercell)
            note = (f"{formula} {size} supercell with muon {site['label']} as H (last atom), "
                    f"{image_distance(cell.lattice):.2f} angstrom from its nearest image")
            base = f"{stem}_{site['label']}_supercell_{size}"
            write_cif(folder / f"{base}.cif", cell, note)
            write_poscar(folder / f"{base}.vasp", cell, note)
            written += [(f"{base}.cif", "cif"), (f"{base}.vasp", "poscar")]
    return written
