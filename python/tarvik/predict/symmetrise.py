"""The structure made exactly symmetric at a stated tolerance, in its own cell.

Coordinates written with a few decimals (0.3333 for ⅓) break symmetry at
spglib's default tolerance; symmetrising first lets the symmetry engine see
the intended space group. The cell and the frame stay those of the DFT run,
so the potential grid still lies on it.
"""

from __future__ import annotations


def symmetrise(structure, symprec: float):
    """(symmetrised copy, spglib dataset at ``symprec`` Å)."""
    from ase.spacegroup.symmetrize import refine_symmetry
    from pymatgen.io.ase import AseAtomsAdaptor

    atoms = AseAtomsAdaptor.get_atoms(structure)
    try:
        dataset = refine_symmetry(atoms, symprec=symprec)
    except Exception as exc:
        # spglib and ASE fail with several exception types on degenerate cells.
        raise ValueError(f"no space group found for {structure.composition.reduced_formula} at "
                         f"--symprec {symprec} Å ({exc})") from None
    if dataset is None:
        raise ValueError(f"no space group found for {structure.composition.reduced_formula} at --symprec {symprec} Å")
    return AseAtomsAdaptor.get_structure(atoms), dataset
