"""The muon's energy model a run relaxes on, chosen from the inputs it was given."""

from __future__ import annotations

from .cube_cell import check_same_cell, read_cube_cell
from .energy import GridEnergy


def energy_model(settings, crystal, log=print):
    """(model, description) for the run: model(frac) -> (E eV, gradient eV/Å, Hessian eV/Å²)."""
    from tarvik.potgrid import load_potgrid_grid

    check_same_cell(read_cube_cell(settings.grid), crystal.lattice_matrix)
    grid, unit = load_potgrid_grid(str(settings.grid), units=settings.units)
    model = GridEnergy(grid[0, 0].double().numpy(), crystal.lattice_matrix, settings.sign)
    log(f"[Grid] {settings.grid.name}: {'×'.join(map(str, grid.shape[2:]))} values in {unit}")
    return model, "potential grid"
