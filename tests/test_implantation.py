import dataclasses
import inspect
import math
import types
from collections import OrderedDict

import numpy as np
import pytest
from pymatgen.core import Lattice, Species, Structure

import tarvik.implantation as imp
from reference import implantation as ref
from tarvik.implantation import (
    MATERIAL_PROPERTIES,
    ImplantationProfile,
    compute_beta,
    compute_density_ratio,
    compute_depth_distribution,
    compute_gamma,
    compute_implantation_profile,
    compute_range,
    compute_stopping_power,
    estimate_from_cif,
    get_beam_energy,
    get_implantation_depth,
    get_range_lookup,
    scale_range_to_material,
)


def ref_profile(E_mev, material):
    """The reference profile as the module's record, so that == compares every field."""
    return ImplantationProfile(**dataclasses.asdict(ref.profile(E_mev, material)))


CUO = MATERIAL_PROPERTIES["CuO"]
SI = MATERIAL_PROPERTIES["Si"]


@pytest.fixture
def cuo_profile():
    return compute_implantation_profile(4.0, CUO)


# --- module surface --------------------------------------------------------


def test_module_docstring():
    doc = imp.__doc__
    assert doc.startswith("Muon Implantation Physics Module")
    assert "Implements physics-based muon implantation depth/range calculations" in doc
    for ref in (
        "At. Data Nucl. Data Tables 30, 261 (1984)",
        "At. Data Nucl. Data Tables 78, 183 (2001)",
        "Rev. Mod. Phys. 52, 121 (1980)",
        "Review of Particle Physics (2024)",
    ):
        assert ref in doc


def test_constants():
    expected = {
        "MUON_MASS": 105.6583715,
        "MUON_MEV_TO_JOULES": 1.60218e-13,
        "PROTON_MASS": 938.272,
        "ELECTRON_MASS": 0.511,
        "ALPHA_CONST": 137.036,
        "MILLER_TIFF_LOVE": 0.307075,
        "C_LIGHT": 29980000000.0,
    }
    for name, value in expected.items():
        assert type(getattr(imp, name)) is float and getattr(imp, name) == value, name


def test_material_table():
    assert type(MATERIAL_PROPERTIES) is dict
    assert list(MATERIAL_PROPERTIES) == [
        "CuO", "MnSi", "Fe", "Cu", "Si", "Ge", "GaAs", "YBCO", "La2CuO4",
        "NaF", "KCl", "TiO2", "Al2O3", "MgB2", "BaFe2As2", "graphite", "water",
    ]
    for material in MATERIAL_PROPERTIES.values():
        assert list(material) == ["Z", "A", "density", "name"]
        assert all(type(material[k]) is float for k in ("Z", "A", "density"))
    assert MATERIAL_PROPERTIES["GaAs"] == dict(MATERIAL_PROPERTIES["Ge"], name="Gallium Arsenide")
    assert MATERIAL_PROPERTIES["YBCO"] == {"Z": 30.0, "A": 88.5, "density": 6.3, "name": "YBa2Cu3O7"}
    assert MATERIAL_PROPERTIES["TiO2"]["name"] == "Rutile"
    assert MATERIAL_PROPERTIES["Al2O3"]["name"] == "Sapphire"
    assert MATERIAL_PROPERTIES["water"] == {"Z": 7.4, "A": 18.0, "density": 1.0, "name": "Water"}


def test_beam_table():
    assert imp.STANDARD_MUON_BEAMS == {"surface": 4.0, "decay": 30.0, "beam": 80.0, "custom": None}
    assert imp.STANDARD_MUON_BEAMS["custom"] is None


FUNCTION_SURFACE = [
    (compute_gamma, {"E_mev": "float", "return": "float"},
     "Compute relativistic gamma from kinetic energy."),
    (compute_beta, {"E_mev": "float", "return": "float"},
     "Compute relativistic beta = v/c from kinetic energy."),
    (compute_stopping_power,
     {"E_mev": "float", "Z": "float", "A": "float", "density": "float", "return": "float"},
     "Compute muon stopping power using Bethe-Bloch formula."),
    (compute_range,
     {"E_initial_mev": "float", "material": "Dict", "E_min": "float",
      "return": "Tuple[float, float]"},
     "Compute muon range using continuous slowing down approximation (CSDA)."),
    (compute_implantation_profile,
     {"E_mev": "float", "material": "Dict", "return": "ImplantationProfile"},
     "Compute full implantation depth profile."),
    (compute_depth_distribution,
     {"z": "float", "profile": "ImplantationProfile", "return": "float"},
     "Compute probability density at depth z using skewed Landau-like distribution."),
    (get_implantation_depth,
     {"E_mev": "float", "material_name": "str", "return": "ImplantationProfile"},
     "Convenience function to get implantation profile for known materials."),
    (compute_density_ratio, {"material1": "Dict", "material2": "Dict", "return": "float"},
     "Compute ratio of ranges for two materials."),
    (scale_range_to_material,
     {"range_mg_cm2": "float", "from_material": "Dict", "to_material": "Dict",
      "return": "float"},
     "Scale a known range from one material to another."),
    (estimate_from_cif, {"return": "ImplantationProfile"},
     "Estimate implantation profile from CIF structure."),
    (get_range_lookup, {"E_mev": "float", "return": "Dict[str, float]"}, None),
]


@pytest.mark.parametrize("func, annotations, first_line", FUNCTION_SURFACE)
def test_function_surface(func, annotations, first_line):
    assert func.__module__ == "tarvik.implantation"
    assert func.__annotations__ == annotations
    if first_line is not None:
        assert func.__doc__.splitlines()[0] == first_line


def test_documentation_details():
    assert "dE/dx in MeV/(g/cm^2)" in compute_stopping_power.__doc__
    assert "Minimum energy threshold (thermal, ~0.1 MeV)" in compute_range.__doc__
    assert "'CuO'" in get_implantation_depth.__doc__ and "'Fe'" in get_implantation_depth.__doc__
    assert scale_range_to_material.__doc__.splitlines()[1].strip() == (
        "Approximation: Range ∝ 1/density"
    )
    assert estimate_from_cif.__doc__.splitlines()[1].strip() == (
        "Uses average Z, A computed from CIF composition."
    )
    assert get_beam_energy.__doc__ is None
    assert get_beam_energy.__annotations__ == {"beam_type": "str", "return": "float"}
    assert str(inspect.signature(compute_range)) == (
        "(E_initial_mev: 'float', material: 'Dict', E_min: 'float' = 0.1)"
        " -> 'Tuple[float, float]'"
    )
    assert inspect.signature(get_beam_energy).parameters["beam_type"].default == "surface"
    assert inspect.signature(get_range_lookup).parameters["E_mev"].default == 4.0


# --- ImplantationProfile -----------------------------------------------------

PROFILE_VALUES = dict(
    mean_depth=15.0, straggle=1.5, range=19.5, most_probable=14.25,
    energy_initial=4.0, energy_final=0.1, material="Copper",
)


def test_profile_is_a_dataclass():
    assert dataclasses.is_dataclass(ImplantationProfile)
    assert ImplantationProfile.__doc__ == "Muon implantation depth profile."
    assert ImplantationProfile.__module__ == "tarvik.implantation"
    fields = dataclasses.fields(ImplantationProfile)
    assert [f.name for f in fields] == list(PROFILE_VALUES)
    assert [f.type for f in fields] == ["float"] * 6 + ["str"]
    assert all(f.default is dataclasses.MISSING for f in fields)
    by_position = ImplantationProfile(*PROFILE_VALUES.values())
    assert by_position == ImplantationProfile(**PROFILE_VALUES)
    assert by_position != ImplantationProfile(**dict(PROFILE_VALUES, material="Iron"))
    assert repr(by_position) == (
        "ImplantationProfile(mean_depth=15.0, straggle=1.5, range=19.5, most_probable=14.25,"
        " energy_initial=4.0, energy_final=0.1, material='Copper')"
    )
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'material'"):
        ImplantationProfile(*list(PROFILE_VALUES.values())[:6])


def test_to_cm():
    profile = ImplantationProfile(**PROFILE_VALUES)
    in_cm = profile.to_cm()
    assert type(in_cm) is ImplantationProfile
    assert in_cm == ImplantationProfile(
        mean_depth=15.0 / 1000, straggle=1.5 / 1000, range=19.5 / 1000,
        most_probable=14.25 / 1000, energy_initial=4.0, energy_final=0.1, material="Copper",
    )
    assert in_cm.mean_depth == 0.015
    assert profile == ImplantationProfile(**PROFILE_VALUES)
    assert ImplantationProfile.to_cm.__annotations__ == {"return": "'ImplantationProfile'"}
    with pytest.raises(TypeError):
        profile.to_cm(1)


# --- stopping power and range ----------------------------------------------


def test_relativistic_factors():
    assert compute_gamma(105.6583715) == 2.0
    assert compute_gamma(0) == 1.0 and compute_beta(0) == 0.0
    assert compute_beta(4.0) == pytest.approx(0.267625, abs=1e-6)


@pytest.mark.parametrize(
    "E, Z, A, expected",
    [
        (4.0, 29.5, 63.5, 10.824),
        (4.0, 14.0, 28.09, 12.929),
        (0.01, 14.0, 28.09, 90.70),
        (300.0, 29.5, 63.5, 1.5201),  # density effect active
    ],
)
def test_stopping_power_values(E, Z, A, expected):
    assert compute_stopping_power(E, Z, A, 2.33) == pytest.approx(expected, rel=1e-4)
    assert compute_stopping_power(E, Z, A, 99.0) == compute_stopping_power(E, Z, A, 2.33)


@pytest.mark.parametrize("E", [0.01, 0.0])
def test_stopping_power_floor(E):
    # The bracket turns negative (or -inf at E = 0) and is replaced by the floor.
    assert compute_stopping_power(E, 29.5, 63.5, 6.4) == 0.01


@pytest.mark.parametrize("Z", [12.9, 13.0])
def test_excitation_energy_branches(Z):
    assert compute_stopping_power(1.0, Z, 2 * Z, 1.0) == ref.stopping_power(1.0, Z, 2 * Z, 1.0)


@pytest.mark.parametrize(
    "key, expected",
    [("CuO", (207.03, 8.247)), ("Si", (171.04, 6.483)), ("water", (187.21, 6.794))],
)
def test_range_values(key, expected):
    assert compute_range(4.0, MATERIAL_PROPERTIES[key]) == pytest.approx(expected, abs=6e-3)


def test_range_below_lower_energy_is_zero():
    assert compute_range(0.1, CUO) == (0.0, 0.0)
    assert compute_range(2.0, CUO, E_min=3.0) == (0.0, 0.0)
    # Nothing is converted or divided when there is no step to take.
    assert compute_range(0.05, {"density": "x", "Z": "y", "A": 0.0}) == (0.0, 0.0)


def test_stopping_power_exact_on_random_inputs():
    rng = np.random.default_rng(20240611)
    energies = np.exp(rng.uniform(math.log(1e-3), math.log(5000.0), 4000)).tolist()
    zs = rng.uniform(1.0, 95.0, 4000).tolist()
    for E, Z, ratio in zip(energies, zs, rng.uniform(1.8, 2.7, 4000).tolist()):
        A = Z * ratio
        assert compute_stopping_power(E, Z, A, 1.0) == ref.stopping_power(E, Z, A, 1.0)
        assert compute_beta(E) == ref.beta(E)
        assert compute_gamma(E) == ref.gamma(E)


def test_range_exact_on_random_inputs():
    rng = np.random.default_rng(7)
    for _ in range(40):
        Z = float(rng.uniform(1.0, 90.0))
        material = {"Z": Z, "A": Z * float(rng.uniform(1.8, 2.7)), "density": 1.0}
        E_min = float(rng.uniform(0.005, 1.0))
        E = float(rng.uniform(0.0, 320.0))
        assert compute_range(E, material, E_min) == ref.compute_range(E, material, E_min)


@pytest.mark.parametrize(
    "E, E_min",
    [(4.0, 0.1), (0.15, 0.1), (0.150001, 0.1), (4.0000001, 0.1), (3.95, 0.1), (1.0, 0.3)],
)
def test_range_grid_edges(E, E_min):
    # A last partial step counts as a full one.
    assert compute_range(E, CUO, E_min) == ref.compute_range(E, CUO, E_min)


def test_range_grid_follows_arange_fill():
    # numpy fills start + i * ((start + step) - start); start + i * step differs here.
    n = len(np.arange(0.095, 4.0, 0.05))
    naive = ref.compute_range(4.0, CUO, 0.095, grid=[0.095 + i * 0.05 for i in range(n)])
    assert compute_range(4.0, CUO, 0.095) == ref.compute_range(4.0, CUO, 0.095) != naive


@pytest.mark.parametrize(
    "E, E_min, message",
    [
        (math.nan, 0.1, "arange: cannot compute length"),
        (0.1, math.nan, "arange: cannot compute length"),
        (math.inf, 0.1, "Maximum allowed size exceeded"),
        (4.0, -math.inf, "Maximum allowed size exceeded"),
    ],
)
def test_range_non_finite_energy(E, E_min, message):
    with pytest.raises(ValueError, match=message):
        np.arange(E_min, E, 0.05)
    with pytest.raises(ValueError, match=message) as err:
        compute_range(E, CUO, E_min)
    assert repr(E) in str(err.value) and repr(E_min) in str(err.value)


# --- argument rules and errors ---------------------------------------------


def test_int_and_float_like_arguments_accepted():
    assert compute_range(4, CUO) == compute_range(4.0, CUO)
    assert compute_stopping_power(np.float32(4.0), 14, 28, 2) == compute_stopping_power(
        4.0, 14.0, 28.0, 2.0
    )
    int_material = {"Z": 14, "A": 28, "density": 2}
    assert compute_range(4.0, int_material) == compute_range(4.0, {"Z": 14.0, "A": 28.0, "density": 2.0})


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda m: compute_range(4.0, m), "material"),
        (lambda m: compute_implantation_profile(4.0, m), "material"),
        (lambda m: compute_density_ratio(m, CUO), "material1"),
        (lambda m: compute_density_ratio(CUO, m), "material2"),
        (lambda m: scale_range_to_material(1.0, m, CUO), "from_material"),
        (lambda m: scale_range_to_material(1.0, CUO, m), "to_material"),
    ],
)
def test_dict_arguments_must_be_plain_dicts(call, argument):
    with pytest.raises(
        TypeError,
        match=rf"Argument '{argument}' has incorrect type \(expected dict, got collections.OrderedDict\)",
    ):
        call(OrderedDict(CUO))


def test_str_and_float_arguments():
    class Name(str):
        pass

    with pytest.raises(TypeError, match=r"Argument 'material_name' has incorrect type \(expected str, got Name\)"):
        get_implantation_depth(4.0, Name("CuO"))
    with pytest.raises(TypeError, match=r"Argument 'beam_type' has incorrect type \(expected str, got int\)"):
        get_beam_energy(4)
    with pytest.raises(TypeError, match="must be real number, not str"):
        compute_range("4.0", CUO)
    with pytest.raises(TypeError, match="must be real number, not str"):
        compute_depth_distribution("1", ImplantationProfile(**PROFILE_VALUES))
    with pytest.raises(TypeError, match=r"compute_gamma\(\) missing 1 required positional argument: 'E_mev'"):
        compute_gamma()
    with pytest.raises(TypeError, match="takes from 2 to 3 positional arguments but 4 were given"):
        compute_range(4.0, CUO, 0.1, 0.05)


@pytest.mark.parametrize(
    "material, missing",
    [
        ({"Z": 14.0, "A": 28.09}, "density"),
        ({"A": 28.09}, "density"),
        ({"density": 2.33, "A": 28.09}, "Z"),
        ({"density": 2.33, "Z": 14.0}, "A"),
    ],
)
def test_range_key_error_order(material, missing):
    with pytest.raises(KeyError) as err:
        compute_range(4.0, material)
    assert err.value.args == (missing,)


@pytest.mark.parametrize(
    "material, missing",
    [
        ({"density": 2.33, "A": 28.09}, "Z"),
        ({"A": 28.09}, "Z"),
        ({"Z": 14.0, "density": 2.33}, "A"),
        ({"Z": 14.0, "A": 28.09}, "density"),
    ],
)
def test_profile_key_error_order(material, missing):
    with pytest.raises(KeyError) as err:
        compute_implantation_profile(4.0, material)
    assert err.value.args == (missing,)


@pytest.mark.parametrize(
    "call",
    [
        lambda: compute_stopping_power(4.0, 14.0, 0.0, 2.33),
        lambda: compute_range(4.0, {"Z": 14.0, "A": 0.0, "density": 2.33}),
        lambda: compute_implantation_profile(4.0, {"Z": 14.0, "A": 0, "density": 2.33}),
    ],
)
def test_zero_atomic_mass(call):
    with pytest.raises(ZeroDivisionError, match=r"^float division$"):
        call()


# --- profile, depth density, lookup ---------------------------------------


def test_profile_for_cuo(cuo_profile):
    assert cuo_profile == ref_profile(4.0, CUO)
    depths = dataclasses.astuple(cuo_profile)[:4]
    assert depths == pytest.approx((207.03, 8.247, 231.77, 202.91), abs=6e-3)
    assert dataclasses.astuple(cuo_profile)[4:] == (4.0, 0.1, "Cupric Oxide")


def test_straggle_floor_at_30_mev():
    profile = compute_implantation_profile(30.0, CUO)
    assert profile == ref_profile(30.0, CUO)
    _, straggling = compute_range(30.0, CUO)
    assert profile.straggle == 0.03 * profile.mean_depth == pytest.approx(207.05, abs=0.01)
    assert profile.range == profile.mean_depth + 3 * straggling
    assert straggling == pytest.approx(204.84, abs=0.01)
    assert profile.range - profile.mean_depth < 3 * profile.straggle


def test_profile_without_name():
    material = {"Z": 14.0, "A": 28.09, "density": 2.33}
    assert compute_implantation_profile(4, material).material == "Unknown"
    assert compute_implantation_profile(4, material).energy_initial == 4.0


def test_profiles_exact_on_random_inputs():
    rng = np.random.default_rng(11)
    for _ in range(30):
        Z = float(rng.uniform(1.0, 60.0))
        material = {"Z": Z, "A": Z * float(rng.uniform(1.8, 2.7)), "density": 3.0, "name": "x"}
        E = float(rng.uniform(0.2, 60.0))
        profile = compute_implantation_profile(E, material)
        assert profile == ref_profile(E, material)
        for z in rng.normal(profile.most_probable, 3 * profile.straggle, 20).tolist():
            assert compute_depth_distribution(z, profile) == ref.depth_distribution(z, profile)


def test_depth_distribution_values(cuo_profile):
    m, s = cuo_profile.most_probable, cuo_profile.straggle
    values = [compute_depth_distribution(z, cuo_profile) for z in (m, m - 1e-9, m + s, m - s)]
    assert values == pytest.approx([0.060628, 0.055857, 0.036773, 0.028678], abs=2e-6)
    thin = ImplantationProfile(**dict(PROFILE_VALUES, straggle=0.00999))
    assert compute_depth_distribution(14.25, thin) == 0.0
    without_mean = types.SimpleNamespace(straggle=1.0, most_probable=1.0)
    with pytest.raises(AttributeError, match="mean_depth"):
        compute_depth_distribution(1.0, without_mean)


@pytest.mark.parametrize(
    "name, key",
    [
        ("CuO", "CuO"),
        ("gaas", "GaAs"),
        ("Silicon", "Si"),
        ("C", "CuO"),
        ("", "CuO"),
        ("YBa2Cu3O7", "Cu"),
        ("WATER", "water"),
    ],
)
def test_name_lookup(name, key):
    assert get_implantation_depth(4.0, name) == compute_implantation_profile(4.0, MATERIAL_PROPERTIES[key])


def test_unknown_material():
    with pytest.raises(ValueError) as err:
        get_implantation_depth(4.0, "Iron")
    assert str(err.value) == "Unknown material: Iron. Add to MATERIAL_PROPERTIES dict."


def test_range_lookup():
    lookup = get_range_lookup()
    assert list(lookup) == list(MATERIAL_PROPERTIES)
    assert lookup["CuO"] == pytest.approx(3.2349, abs=1e-4)
    assert lookup["water"] == pytest.approx(18.7214, abs=1e-4)
    for key, material in MATERIAL_PROPERTIES.items():
        assert lookup[key] == ref.compute_range(4.0, material)[0] / material["density"] / 10
    assert get_range_lookup(30)["Si"] == ref.compute_range(30.0, SI)[0] / 2.33 / 10


def test_added_material_is_seen(monkeypatch):
    niobium = {"Z": 41.0, "A": 92.91, "density": 8.57, "name": "Niobium"}
    monkeypatch.setitem(MATERIAL_PROPERTIES, "Nb", niobium)
    lookup = get_range_lookup()
    assert list(lookup)[-1] == "Nb"
    assert lookup["Nb"] == ref.compute_range(4.0, niobium)[0] / 8.57 / 10
    assert get_implantation_depth(4.0, "nb").material == "Niobium"


def test_added_material_must_be_a_plain_dict(monkeypatch):
    monkeypatch.setitem(MATERIAL_PROPERTIES, "Nb", OrderedDict(Z=41.0, A=92.91, density=8.57))
    with pytest.raises(TypeError, match="Argument 'material' has incorrect type"):
        get_range_lookup()
    with pytest.raises(TypeError, match="Argument 'material' has incorrect type"):
        get_implantation_depth(4.0, "Nb")


def test_density_ratio_and_scaling():
    cu, water = MATERIAL_PROPERTIES["Cu"], MATERIAL_PROPERTIES["water"]
    assert compute_density_ratio(cu, water) == 8.96
    assert scale_range_to_material(100.0, cu, water) == 100.0 * (8.96 / 1.0) == pytest.approx(896.0)
    assert scale_range_to_material(100, {"density": 3}, {"density": 2}) == 150.0
    with pytest.raises(KeyError):
        compute_density_ratio(cu, {})


def test_beam_energy(monkeypatch):
    assert get_beam_energy() == 4.0
    assert get_beam_energy("decay") == 30.0
    assert get_beam_energy(beam_type="beam") == 80.0
    assert get_beam_energy("custom") is None
    assert get_beam_energy("Surface") == 4.0
    monkeypatch.setitem(imp.STANDARD_MUON_BEAMS, "ultra-slow", 0.015)
    assert get_beam_energy("ultra-slow") == 0.015


# --- effective material of a structure -------------------------------------


@pytest.fixture(scope="module")
def rutile():
    return Structure.from_spacegroup(
        "P4_2/mnm", Lattice.tetragonal(4.594, 2.959), ["Ti", "O"], [[0, 0, 0], [0.305, 0.305, 0]]
    )


def expected_profile(structure, weight):
    total_z = total_a = total_weight = 0
    for site in structure:
        w = weight(site.specie)
        total_z += site.specie.Z * w
        total_a += float(site.specie.atomic_mass) * w
        total_weight += w
    Z, A = (total_z / total_weight, total_a / total_weight) if total_weight > 0 else (14, 28)
    return compute_implantation_profile(
        4.0, {"Z": Z, "A": A, "density": structure.density, "name": structure.formula}
    )


def test_estimate_without_oxidation_states(rutile):
    profile = estimate_from_cif(rutile)
    assert profile == expected_profile(rutile, lambda specie: 1)
    assert profile.material == "Ti2 O4" and profile.energy_initial == 4.0


def test_estimate_weights_by_oxidation_state(rutile):
    charged = rutile.copy()
    charged.add_oxidation_state_by_element({"Ti": 4, "O": -2})
    profile = estimate_from_cif(charged)
    assert profile == expected_profile(charged, lambda specie: abs(specie.oxi_state))
    assert profile != estimate_from_cif(rutile)


def test_estimate_falls_back_when_all_weights_vanish():
    copper = Structure(Lattice.cubic(3.61), [Species("Cu", 0)], [[0, 0, 0]])
    profile = estimate_from_cif(copper)
    assert profile == expected_profile(copper, lambda specie: 0)
    assert profile == compute_implantation_profile(
        4.0, {"Z": 14.0, "A": 28.0, "density": copper.density, "name": "Cu1"}
    )


def test_estimate_refuses_missing_oxidation_state():
    iron = types.SimpleNamespace(Z=26, atomic_mass=55.85, oxi_state=None)
    with pytest.raises(TypeError, match="bad operand type for abs"):
        estimate_from_cif([types.SimpleNamespace(specie=iron)])
