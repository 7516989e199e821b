"""Fuzz target: the implantation functions against the plain IEEE-arithmetic way.

Energies, Z, A and densities take NaN, infinities, zero, negative, huge and tiny values and
values that are no numbers; materials lose keys or hold odd values; names are any text;
structures carry odd oxidation states.  Every result must be the same float bit for bit
(NaN equal to NaN), or the same kind of exception.  Range energies stay below 100 MeV and
above -10 MeV so that the plain loop finishes in milliseconds."""

import math
from types import SimpleNamespace

import atheris

from tarvik import implantation as imp

with atheris.instrument_imports():
    from reference import implantation_ieee as reference
    from fuzz_support import Finding, describe, double, main, outcome

import numpy as np

np.seterr(all="ignore")


def same(a, b):
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(map(same, a, b))
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    return a == b


def value(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind <= 6:
        return double(fdp)
    if kind == 7:
        return fdp.ConsumeIntInRange(-50, 50)
    return fdp.PickValueInList(["4.0", None, True, 10**400, 2**53 + 1])


def energy(fdp):
    if fdp.ConsumeIntInRange(0, 3):
        return fdp.ConsumeFloatInRange(-10.0, 100.0)
    return fdp.PickValueInList([0.0, -0.0, 0.1, 0.15, 4.0, float("nan"), float("inf"),
                                -float("inf"), 211.316743, "4", 4])


def material(fdp):
    if fdp.ConsumeBool():
        entry = dict(fdp.PickValueInList(list(imp.MATERIAL_PROPERTIES.values())))
    else:
        entry = {"Z": value(fdp), "A": value(fdp), "density": value(fdp)}
    if fdp.ConsumeIntInRange(0, 5) == 0:
        entry.pop(fdp.PickValueInList(["Z", "A", "density", "name"]), None)
    return entry


def species(fdp):
    # Masses stay within float range: a site weighted out by an oxidation state of 0
    # would let the plain integer arithmetic carry a 400-digit mass that the module,
    # converting each mass to a float as it reads it, refuses.
    mass = value(fdp)
    record = SimpleNamespace(Z=fdp.ConsumeIntInRange(1, 90),
                             atomic_mass=1.0 if mass == 10**400 else mass)
    if fdp.ConsumeBool():
        record.oxi_state = fdp.PickValueInList([0, 2, -2, 1.5, -0.5, None, float("nan"), 3])
    return record


class Crystal:
    def __init__(self, sites, density, formula):
        self.sites, self.density, self.formula = sites, density, formula

    def __iter__(self):
        return iter(self.sites)


def profile_of(fdp):
    return SimpleNamespace(mean_depth=value(fdp), straggle=value(fdp),
                           most_probable=value(fdp))


def names(fdp):
    keys = list(imp.MATERIAL_PROPERTIES)
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 8))
    if kind == 1:
        key = fdp.PickValueInList(keys)
        return key.upper() if fdp.ConsumeBool() else key.swapcase()
    if kind == 2:
        key = fdp.PickValueInList(keys)
        cut = fdp.ConsumeIntInRange(0, len(key))
        return key[:cut] + fdp.ConsumeUnicode(1) + key[cut:]
    return fdp.PickValueInList(["", "Iron", "\u0130", "SI", "YBa2Cu3O7", "C", "\u212a\u0063l",
                                None, b"Cu"])


def check(name, mine, theirs):
    if mine[0] != theirs[0]:
        raise Finding(f"{name}: module {describe(mine)}; plain {describe(theirs)}")
    if mine[0] == "raised":
        # Which of two unusable values is converted first decides between a
        # TypeError and an OverflowError; both are refusals of the argument.
        conversions = (TypeError, OverflowError)
        if isinstance(mine[1], conversions) and isinstance(theirs[1], conversions):
            return
        if not isinstance(mine[1], type(theirs[1])) and not isinstance(theirs[1], type(mine[1])):
            raise Finding(f"{name}: module {describe(mine)}; plain {describe(theirs)}")
    elif not same(mine[1], theirs[1]):
        raise Finding(f"{name}: module {describe(mine)}; plain {describe(theirs)}")


def profile_fields(result):
    kind, p = result
    if kind == "raised":
        return result
    return "ok", tuple(getattr(p, f.name) for f in dataclasses_fields)


dataclasses_fields = reference.dataclasses.fields(reference.Profile)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    target = fdp.ConsumeIntInRange(0, 6)
    if target == 0:
        e = value(fdp)
        check("compute_gamma", outcome(imp.compute_gamma, e), outcome(
            lambda: float(reference.gamma(e))))
        check("compute_beta", outcome(imp.compute_beta, e), outcome(
            lambda: float(reference.beta(e))))
    elif target == 1:
        args = [value(fdp) for _ in range(4)]
        check("compute_stopping_power", outcome(imp.compute_stopping_power, *args),
              outcome(reference.stopping_power, *args))
    elif target == 2:
        e, m = energy(fdp), material(fdp)
        e_min = fdp.PickValueInList([0.1, 0.1, 0.0, -1.0, 3.99, float("nan"), 1e-300])
        check("compute_range", outcome(imp.compute_range, e, m, e_min),
              outcome(reference.compute_range, e, m, e_min))
    elif target == 3:
        e, m = energy(fdp), material(fdp)
        mine, theirs = outcome(imp.compute_implantation_profile, e, m), outcome(
            reference.profile, e, m)
        check("compute_implantation_profile", profile_fields(mine), profile_fields(theirs))
        z = value(fdp)
        p = mine[1] if mine[0] == "ok" else profile_of(fdp)
        check("compute_depth_distribution", outcome(imp.compute_depth_distribution, z, p),
              outcome(reference.depth_distribution, z, p))
    elif target == 4:
        name, e = names(fdp), fdp.PickValueInList([4.0, 0.5])
        theirs = outcome(lambda: reference.profile(
            e, reference.find_material(imp.MATERIAL_PROPERTIES, name)))
        mine = outcome(imp.get_implantation_depth, e, name)
        check("get_implantation_depth", profile_fields(mine), profile_fields(theirs))
    elif target == 5:
        sites = [SimpleNamespace(specie=species(fdp)) for _ in range(fdp.ConsumeIntInRange(0, 4))]
        crystal = Crystal(sites, value(fdp), fdp.ConsumeUnicode(4))
        check("estimate_from_cif", profile_fields(outcome(imp.estimate_from_cif, crystal)),
              profile_fields(outcome(reference.estimate_from_cif, crystal)))
    else:
        r, m1, m2 = value(fdp), material(fdp), material(fdp)
        check("compute_density_ratio", outcome(imp.compute_density_ratio, m1, m2),
              outcome(lambda: m1["density"] / m2["density"]))
        check("scale_range_to_material", outcome(imp.scale_range_to_material, r, m1, m2),
              outcome(lambda: reference.real(r) * (m1["density"] / m2["density"])))


if __name__ == "__main__":
    main(test_one_input)
