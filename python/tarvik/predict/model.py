"""The muon's energy model a run relaxes on, chosen from the inputs it was given."""

from __future__ import annotations

import numpy as np

from .energy import GridEnergy


def energy_model(settings, crystal, log=print):
    """(model, description) for the run: model(frac) -> (E eV, gradient eV/Å, Hessian eV/Å²)."""
    from tarvik.potgrid import load_potgrid_grid

    grid, _ = load_potgrid_grid(str(settings.grid), units=settings.units)
    values = grid[0, 0].double().numpy()
    bad = ~np.isfinite(values)
    if bad.any():
        raise ValueError(f"{settings.grid.name}: {int(bad.sum())} of {values.size} grid values are not finite "
                         f"(NaN or infinite), the first at index {tuple(int(i) for i in np.argwhere(bad)[0])}")
    model = GridEnergy(values, crystal.lattice_matrix, settings.sign)
    log(f"[Grid] {settings.grid.name}: {'×'.join(map(str, values.shape))} values in {settings.units}, "
        "converted to eV")
    return model, "potential grid"
