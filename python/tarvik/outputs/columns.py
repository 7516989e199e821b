"""The order in which a site's values appear in every table of sites."""

from __future__ import annotations

SITE_KEYS = (
    "rank", "label", "kind", "saddle_index", "frac", "cart_angstrom", "equivalent_frac",
    "wyckoff", "site_symmetry", "multiplicity", "multiplicity_conventional", "frac_standard",
    "multiplicity_per_formula_unit", "starts", "energy_eV", "relative_energy_eV", "zpe_eV",
    "confidence_percent", "gradient_eV_per_angstrom", "nearest_distances_angstrom", "fields",
)


def ordered(site: dict) -> dict:
    """The site's keys in table order; keys a later step added follow in their own order."""
    known = {key: site[key] for key in SITE_KEYS if key in site}
    return known | {key: value for key, value in site.items() if key not in known}
