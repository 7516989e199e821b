"""The implantation physics written out in plain Python, operation by operation as
documented, with Python floats and the math module: the module must agree with it
bit for bit."""

import dataclasses
import math

import numpy as np

MUON_MASS = 105.6583715
ELECTRON_MASS = 0.511
MILLER_TIFF_LOVE = 0.307075
STRAGGLE_K = 0.1569
STEP = 0.05


@dataclasses.dataclass
class Profile:
    mean_depth: float
    straggle: float
    range: float
    most_probable: float
    energy_initial: float
    energy_final: float
    material: str


def gamma(e):
    return 1 + e / MUON_MASS


def beta(e):
    return math.sqrt(1 - 1 / gamma(e) ** 2)


def stopping_power(e, z, a, density):
    b = beta(e)
    g = gamma(e)
    b2 = b**2
    w_max = (
        2 * ELECTRON_MASS * b2 * g**2
        / (1 + 2 * g * ELECTRON_MASS / MUON_MASS + (ELECTRON_MASS / MUON_MASS) ** 2)
    )
    excitation = (12 * z + 7 if z < 13 else 9.76 * z + 58.5 * z ** (-0.19)) * 1e-6
    log_term = math.log(2 * ELECTRON_MASS * (g**2 - 1) * w_max / excitation**2)
    delta = 0.0
    if g > 3.0:
        x = math.log10(b * g)
        if x > 0.5:
            delta = 4.6052 * x - 3.0
    dedx = MILLER_TIFF_LOVE * (z / a) * (1 / b2) * (0.5 * log_term - b2 - delta / 2.0)
    return max(dedx, 0.01)


def compute_range(e_initial, material, e_min=0.1, grid=None):
    """Range and straggling in nm; `grid` replaces the numpy.arange energy grid."""
    density, z, a = material["density"], material["Z"], material["A"]
    total = 0.0
    variance = 0.0
    energies = np.arange(e_min, e_initial, STEP).tolist() if grid is None else grid
    for e in energies:
        s = stopping_power(e, z, a, density)
        if s > 0:
            total += STEP / s
            variance += STEP * STRAGGLE_K * (z / a) / s**3
    return total * 1000, math.sqrt(variance) * 1000


def profile(e, material):
    depth, straggling = compute_range(e, material)
    return Profile(
        mean_depth=depth,
        straggle=max(straggling, 0.03 * depth),
        range=depth + 3 * straggling,
        most_probable=max(depth - 0.5 * straggling, 0.5 * depth),
        energy_initial=e,
        energy_final=0.1,
        material=material.get("name", "Unknown"),
    )


def depth_distribution(z, p):
    sigma, m = p.straggle, p.most_probable
    if sigma < 0.01:
        return 0.0
    u = (z - m) / sigma
    if z < m:
        return math.exp(-(u**2) / 1.5) / (sigma * math.sqrt(1.5 * math.pi))
    return math.exp(-u / 2.0) / (2 * sigma)
