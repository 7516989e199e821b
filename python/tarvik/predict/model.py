"""The muon's energy model a run relaxes on, chosen from the inputs it was given."""

from __future__ import annotations

import numpy as np

from .consistency import check_density_matches_structure, check_grid_is_not_a_density
from .energy import GridEnergy
from .inputs import CUBE_SUFFIXES

# A density may hold this fraction more or fewer electrons than the ions'
# valence charges: pp.x rounds its cube values to five digits, and other
# codes integrate on their own meshes. More means the wrong charges or units.
NEUTRALITY_TOLERANCE = 0.01


def energy_model(settings, crystal, log=print):
    """(model, description) for the run: model(frac) -> (E eV, gradient eV/Å, Hessian eV/Å²)."""
    if settings.density is not None:
        return uep_model(settings, crystal, log)
    return grid_model(settings, crystal, log), "potential grid"


def grid_model(settings, crystal, log):
    from tarvik.potgrid import load_potgrid_array

    from tarvik.potgrid import _unit_scale

    grid, _ = load_potgrid_array(str(settings.grid), units=settings.units)
    values = grid.astype(float)
    if settings.grid.suffix.lower() in CUBE_SUFFIXES:
        check_grid_is_not_a_density(settings.grid.name, values / _unit_scale(settings.units),
                                    crystal.structure.lattice.volume)
    bad = ~np.isfinite(values)
    if bad.any():
        raise ValueError(f"{settings.grid.name}: {int(bad.sum())} of {values.size} grid values are not finite "
                         f"(NaN or infinite), the first at index {tuple(int(i) for i in np.argwhere(bad)[0])}")
    log(f"[Model] potential grid {settings.grid.name}: {'×'.join(map(str, values.shape))} values in "
        f"{settings.units}, converted to eV")
    return GridEnergy(values, crystal.lattice_matrix, settings.sign)


def uep_model(settings, crystal, log):
    from tarvik.uep import UEPModel, read_density, valence_charges

    density = read_density(settings.density, settings.density_units)
    structure = crystal.structure
    check_density_matches_structure(density, structure)
    species = [site.specie.symbol for site in structure]
    charges = valence_charges(species, settings.zval, settings.pseudo_dir)
    valence = sum(charges[s] for s in species)
    electrons = float(density.values.mean() * structure.lattice.volume)
    if not abs(electrons - valence) <= NEUTRALITY_TOLERANCE * valence:
        listed = " + ".join(f"{species.count(s)} {s} × {charges[s]:g}" for s in sorted(set(species)))
        raise ValueError(
            f"{settings.density.name} holds {electrons:.4f} electrons per cell, but the valence charges add up to "
            f"{valence:g} ({listed}); check --zval or --pseudo-dir, and --density-units"
        )
    # The ions' charges are exact; the density's integral carries the
    # rounding of its file, so the density takes the correction.
    model = UEPModel(density.values * (valence / electrons), structure.lattice.matrix, structure.frac_coords,
                     [charges[s] for s in species], settings.gaussian_width)
    log(f"[Model] UEP from {settings.density.name}: {'×'.join(map(str, density.values.shape))} grid, "
        f"{electrons:.4f} electrons per cell (ions {valence:g}), ions as Gaussians of width "
        f"{settings.gaussian_width:g} Å")
    if model.unresolved > UEPModel.RESOLVED:
        log(f"[Model] warning: the density's grid is too coarse for Gaussians {settings.gaussian_width:g} Å wide "
            f"(their transform is still {model.unresolved:.1e} at the grid's edge); raise --gaussian-width")
    return model, {
        "name": "uep",
        "gaussian_width_angstrom": settings.gaussian_width,
        "valence_charges": charges,
        "density_electrons_per_cell": electrons,
        "density_grid": list(density.values.shape),
        "fourier_terms": model.field.n_terms,
    }
