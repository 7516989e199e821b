"""The run's input files, read and checked against each other before any work starts."""

from __future__ import annotations

from pathlib import Path

from .consistency import check_grid_matches_structure
from .cube_cell import structure_from_cube
from .poscar import is_poscar_name, read_poscar

CUBE_SUFFIXES = (".cube", ".cub")
GRID_SUFFIXES = CUBE_SUFFIXES + (".npy", ".npz")
CIF_ISSUES = "Issues encountered while parsing CIF: "


def check_files_exist(settings) -> None:
    for name, what in (("structure", "structure"), ("grid", "potential grid"), ("density", "density"),
                       ("pseudo_dir", "pseudopotential folder")):
        path = getattr(settings, name)
        if path is None:
            continue
        exists = path.is_dir() if name == "pseudo_dir" else path.is_file()
        if not exists:
            raise FileNotFoundError(f"{what} {'folder' if name == 'pseudo_dir' else 'file'} not found: {path}")
    if settings.grid is not None and settings.grid.suffix.lower() not in GRID_SUFFIXES:
        raise ValueError(f"{settings.grid}: a potential grid is a {', '.join(GRID_SUFFIXES)} file, "
                         f"not {settings.grid.suffix or 'a file without suffix'}")


def read_structure(path: Path, log=None):
    """The DFT cell as a pymatgen Structure, from a CIF, a POSCAR or a cube file's header.

    What the reader had to assume (coordinates rounded to ⅓, a space group
    taken from its name) goes to ``log`` as one line each; without a log it
    stays a Python warning.
    """
    if path.suffix.lower() in CUBE_SUFFIXES:
        return structure_from_cube(path)
    structure = read_poscar(path) if is_poscar_name(path) else None
    if structure is not None:
        return structure
    import warnings

    from tarvik.loader import CrystalData

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        structure = CrystalData.from_file(path).structure
    if any("Elements in POSCAR cannot be determined" in str(w.message) for w in caught):
        # pymatgen would name every atom H, and the run would then refuse the grid for the wrong reason.
        raise ValueError(f"{path.name} names no elements: add the line of element symbols (such as 'Si') "
                         "above the line of atom counts")
    if log is None:
        for w in caught:
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
        return structure
    # Only what concerns the file: notices meant for developers (deprecations) are not the physicist's.
    told = [str(w.message).removeprefix(CIF_ISSUES) for w in caught if w.category is UserWarning]
    for note in dict.fromkeys(line.strip() for message in told for line in message.splitlines() if line.strip()):
        log(f"[Structure] {path.name}: {note}")
    return structure


def check_grid(settings, structure) -> None:
    """A cube grid or density must belong to the structure; a NumPy grid carries no cell and is taken on the
    structure's; CHGCAR and .den_fmt densities are checked when read."""
    for path in (settings.grid, settings.density):
        if path is not None and path.suffix.lower() in CUBE_SUFFIXES:
            check_grid_matches_structure(path, structure)
