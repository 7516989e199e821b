// Documentation strings of the module's Python surface, laid out as the
// interpreter keeps a function's docstring (continuation lines indented).
#pragma once

namespace tarvik::implantation::doc {

// Each constant here is a raw string that opens directly after the parenthesis, so the summary is
// the first line and no blank line precedes it. A closing parenthesis followed at once by a double
// quote would end the literal, so that pair must not appear in the text.
inline constexpr const char* module = R"(Muon Implantation Physics Module
================================

Implements physics-based muon implantation depth/range calculations using
stopping power theory (Bethe-Bloch) and range straggling.

References:
    - Density effect: R. M. Sternheimer, M. J. Berger and S. M. Seltzer,
      At. Data Nucl. Data Tables 30, 261 (1984)
    - Muon range tables: D. E. Groom, N. V. Mokhov and S. I. Striganov,
      At. Data Nucl. Data Tables 78, 183 (2001)
    - Heavy particle stopping power: S. P. Ahlen, Rev. Mod. Phys. 52, 121 (1980)
    - Bethe-Bloch formula: Particle Data Group, Review of Particle Physics (2024)

Energies are in MeV, depths and ranges in mg/cm^2 (areal density), densities
in g/cm^3, atomic masses in g/mol.
)";

inline constexpr const char* profile = "Muon implantation depth profile.";

// The eight-space indent marks the docstring of a method inside a class, while the module-level
// functions below use four. Depths shrink by a factor of 1000: 250 mg/cm^2 becomes 0.25 g/cm^2.
inline constexpr const char* to_cm = R"(Return a copy with the depths in g/cm^2 instead of mg/cm^2.

        Energies and material are copied unchanged; the receiver is not modified.
        )";

inline constexpr const char* compute_gamma = "Compute relativistic gamma from kinetic energy.";

inline constexpr const char* compute_beta = "Compute relativistic beta = v/c from kinetic energy.";

// The 0.01 quoted here repeats STOPPING_POWER_FLOOR, so the two have to change together. The C++
// compute_stopping_power takes no density, in line with the remark on that argument.
inline constexpr const char* compute_stopping_power =
    R"(Compute muon stopping power using Bethe-Bloch formula.

    Args:
        E_mev: Muon kinetic energy in MeV
        Z: Effective atomic number
        A: Effective atomic mass in g/mol
        density: Material density in g/cm^3 (does not enter the mass stopping power)

    Returns:
        dE/dx in MeV/(g/cm^2), never below 0.01
    )";

// As worded, going from 0.1 to 0.2 MeV takes two steps, evaluated at 0.1 and 0.15 MeV. The step
// width and the choice of the lower energy both affect the numerical result, so they are part of
// the documented behaviour.
inline constexpr const char* compute_range =
    R"(Compute muon range using continuous slowing down approximation (CSDA).

    The stopping power is summed in fixed steps of 0.05 MeV from E_min up to
    E_initial_mev, each step evaluated at its lower energy; straggling follows
    the Bohr formula.

    Args:
        E_initial_mev: Incident muon kinetic energy in MeV
        material: Material dict with 'Z', 'A' (g/mol) and 'density' (g/cm^3)
        E_min: Minimum energy threshold (thermal, ~0.1 MeV)

    Returns:
        (CSDA range in mg/cm^2, range straggling in mg/cm^2)
    )";

inline constexpr const char* compute_implantation_profile =
    R"(Compute full implantation depth profile.

    Args:
        E_mev: Muon kinetic energy in MeV
        material: Material dict with 'Z', 'A', 'density' and optionally 'name'

    Returns:
        ImplantationProfile with depths in mg/cm^2
    )";

// The result is a density over depth, hence its reciprocal unit: multiplied by a narrow interval
// in mg/cm^2 it gives a probability. The 0.01 here is a depth spread, unrelated to the equal
// number used as the stopping power floor.
inline constexpr const char* compute_depth_distribution =
    R"(Compute probability density at depth z using skewed Landau-like distribution.

    Args:
        z: Depth in mg/cm^2
        profile: ImplantationProfile giving the most probable depth and straggle

    Returns:
        Probability density at depth z (per mg/cm^2); 0.0 when the straggle is below 0.01
    )";

// The order of the three attempts matters: 'fe' fails the exact match and finds 'Fe' when case is
// ignored. Since the substring attempt takes the first hit, reordering the table can change which
// material a partial name selects.
inline constexpr const char* get_implantation_depth =
    R"(Convenience function to get implantation profile for known materials.

    The name is matched against the keys of MATERIAL_PROPERTIES: exactly, then
    ignoring case, then as a substring either way (first match in table order).

    Args:
        E_mev: Muon kinetic energy in MeV
        material_name: Material key, e.g. 'CuO' or 'Fe'

    Returns:
        ImplantationProfile for the material found
    )";

// The order of the arguments decides the result: densities 8 and 2 give 4, and swapping the
// materials gives 0.25.
inline constexpr const char* compute_density_ratio = R"(Compute ratio of ranges for two materials.

    Returns:
        density of material1 / density of material2
    )";

// The proportionality sign is not ASCII, and CPython expects docstrings in UTF-8, so this literal
// needs a UTF-8 execution character set. By the stated formula, a range of 100 taken from density
// 8 to density 2 becomes 400.
inline constexpr const char* scale_range_to_material =
    R"(Scale a known range from one material to another.
    Approximation: Range ∝ 1/density

    Args:
        range_mg_cm2: Range in from_material
        from_material: Material dict the range was obtained for
        to_material: Material dict to scale the range to

    Returns:
        range_mg_cm2 * from_material density / to_material density
    )";

// Magnitudes are needed because signed oxidation states cancel in a neutral structure and would
// leave a total weight of zero. A +3 site therefore counts 1.5 times as much as a -2 site.
inline constexpr const char* estimate_from_cif = R"(Estimate implantation profile from CIF structure.
    Uses average Z, A computed from CIF composition.

    Sites are weighted by the magnitude of their oxidation state when the
    structure carries oxidation states, otherwise equally.

    Args:
        structure: pymatgen Structure

    Returns:
        ImplantationProfile for a 4.0 MeV surface muon beam
    )";

// The division by 10 follows from the units: 800 mg/cm^2 at 8 g/cm^3 is 0.1 cm, or 1 mm, and 800 /
// 8 / 10 gives 10 units of 0.1 mm.
inline constexpr const char* get_range_lookup = R"(Get the mean implantation depth in every known material.

    Args:
        E_mev: Muon kinetic energy in MeV

    Returns:
        Dict from material key to mean depth (mg/cm^2) / density (g/cm^3) / 10,
        i.e. the depth in units of 0.1 mm, in table order
    )";

}  // namespace tarvik::implantation::doc
