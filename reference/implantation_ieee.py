"""The implantation physics written the plain way, step for step as documented, in IEEE
double arithmetic: numpy float64 scalars, so that a division by zero or the logarithm of
zero or of a negative number gives an infinity or NaN instead of an exception (the
documented result at E = 0), the C library's exp, log and sqrt (as the math module calls
them), numpy.arange for the energy grid, the built-in max and the dict and str operations
of the interpreter.  Z / A with A = 0 is the one exception: ZeroDivisionError, as for
Python floats."""

import math

import numpy as np

from reference import implantation as plain
from reference.implantation import (ELECTRON_MASS, MILLER_TIFF_LOVE, MUON_MASS,  # noqa: F401
                                      STEP, STRAGGLE_K, Profile)


def _log(x, base_log=math.log):
    if x != x or x < 0:
        return np.float64("nan")
    if x == 0:
        return np.float64("-inf")
    return np.float64(base_log(x))


def _sqrt(x):
    return np.float64("nan") if x != x or x < 0 else np.float64(math.sqrt(x))


def real(value):
    """Conversion of an argument annotated float: the C-level float(), text refused."""
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"must be real number, not {type(value).__name__}")
    return np.float64(float(value))


def ratio(z, a):
    if float(a) == 0.0:
        raise ZeroDivisionError("float division")
    return np.float64(z) / np.float64(a)


def gamma(e):
    return np.float64(1.0) + real(e) / np.float64(MUON_MASS)


def beta(e):
    g = gamma(e)
    return _sqrt(np.float64(1.0) - np.float64(1.0) / g**2)


def stopping_power(e, z, a, density):
    e, z, a, density = real(e), real(z), real(a), real(density)
    b, g = beta(e), gamma(e)
    b2 = b**2
    m_e, m_mu = np.float64(ELECTRON_MASS), np.float64(MUON_MASS)
    w_max = 2 * m_e * b2 * g**2 / (1 + 2 * g * m_e / m_mu + (m_e / m_mu) ** 2)
    excitation = (12 * z + 7 if z < 13 else 9.76 * z + 58.5 * z ** np.float64(-0.19)) * 1e-6
    log_term = _log(2 * m_e * (g**2 - 1) * w_max / excitation**2)
    delta = np.float64(0.0)
    if g > 3.0:
        x = _log(b * g, math.log10)
        if x > 0.5:
            delta = 4.6052 * x - 3.0
    bracket = 0.5 * log_term - b2 - delta / 2.0
    dedx = np.float64(MILLER_TIFF_LOVE) * ratio(z, a) * (1 / b2) * bracket
    return float(max(dedx, np.float64(0.01)))


def compute_range(e_initial, material, e_min=0.1):
    e_initial, e_min = real(e_initial), real(e_min)
    if type(material) is not dict:
        raise TypeError("material")
    density, z, a = material["density"], material["Z"], material["A"]
    total, variance = np.float64(0.0), np.float64(0.0)
    for e in np.arange(e_min, e_initial, STEP):
        s = np.float64(stopping_power(e, z, a, density))
        if s > 0:
            total += STEP / s
            variance += STEP * STRAGGLE_K * ratio(real(z), real(a)) / s**3
    return float(total * 1000), float(_sqrt(variance) * 1000)


def profile(e, material):
    real(e)
    if type(material) is not dict:
        raise TypeError("material")
    for key in ("Z", "A", "density"):
        material[key]
    depth, straggling = compute_range(e, material)
    return Profile(mean_depth=depth, straggle=max(straggling, 0.03 * depth),
                   range=depth + 3 * straggling,
                   most_probable=max(depth - 0.5 * straggling, 0.5 * depth),
                   energy_initial=float(real(e)), energy_final=0.1,
                   material=material.get("name", "Unknown"))


def depth_distribution(z, p):
    z = real(z)
    p.mean_depth
    return plain.depth_distribution(z, p)


def find_material(table, name):
    if type(name) is not str:
        raise TypeError("material_name")
    found = table.get(name)
    if found is None:
        for key, entry in table.items():
            if key.lower() == name.lower():
                found = entry
                break
    if found is None:
        for key, entry in table.items():
            if key.lower() in name.lower() or name.lower() in key.lower():
                found = entry
                break
    if found is None:
        raise ValueError(f"Unknown material: {name}. Add to MATERIAL_PROPERTIES dict.")
    return found


def estimate_from_cif(structure):
    total_z = total_a = total_w = 0
    for site in structure:
        z, a = site.specie.Z, site.specie.atomic_mass
        w = abs(site.specie.oxi_state) if hasattr(site.specie, "oxi_state") else 1
        total_z += z * w
        total_a += a * w
        total_w += w
    average_z = total_z / total_w if total_w > 0 else 14
    average_a = total_a / total_w if total_w > 0 else 28
    material = {"Z": average_z, "A": average_a, "density": structure.density,
                "name": structure.formula}
    return profile(4.0, material)
