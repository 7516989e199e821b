"""What the results window writes about a site: table cells and the details panel."""

from __future__ import annotations

from html import escape

DASH = "–"


def number(value, digits: int) -> str:
    return DASH if value is None else f"{value:.{digits}f}"


# Results of the fields step shown as table columns, when some site has them.
FIELD_COLUMNS = (("Δ (μs⁻¹)", "delta_zf_powder_per_us"), ("|B| (T)", "b_local_T"))


def field_columns(sites: list[dict]) -> list[tuple[str, str]]:
    return [(header, key) for header, key in FIELD_COLUMNS if any(key in (s.get("fields") or {}) for s in sites)]


def field_cell(site: dict, key: str) -> str:
    value = (site.get("fields") or {}).get(key)
    if key == "b_local_T":
        return DASH if not value else ", ".join(f"{b:.4g}" for b in value)
    return number(value, 3)


def nearest_atoms(site: dict, limit: int = 2) -> str:
    """The nearest shell of each element, nearest first: "6 Cu 1.807" (count, element, Å)."""
    shells = site.get("coordination")
    if shells is None:
        shells = {el: [None, d] for el, d in (site.get("nearest_distances_angstrom") or {}).items()}
    ordered = sorted(shells.items(), key=lambda item: item[1][1])[:limit]
    return ", ".join(f"{'' if n is None else f'{n} '}{el} {d:.3f}" for el, (n, d) in ordered) or DASH


def table_header(sites: list[dict]) -> list[str]:
    header = ["#", "kind", "E − Emin (eV)", "ZPE (eV)", "conf. (%)", "Wyckoff", "site sym.",
              "mult. (conv.)", "nearest atoms (Å)"]
    return header + [title for title, _ in field_columns(sites)]


def table_row(site: dict, row: int, fields: list[tuple[str, str]]) -> list[str]:
    """The cells of `site` in table row `row`; `fields` are the field columns shown (see field_columns)."""
    kind = site.get("kind", "minimum")
    if kind == "saddle" and site.get("saddle_index"):
        kind = f"saddle ({site['saddle_index']})"
    cells = [
        site_label(site, row),
        kind,
        number(site.get("relative_energy_eV"), 3),
        number(site.get("zpe_eV"), 3),
        number(site.get("confidence_percent"), 1),
        site.get("wyckoff") or DASH,
        site.get("site_symmetry") or DASH,
        str(site.get("multiplicity_conventional", site.get("multiplicity", DASH))),
        nearest_atoms(site),
    ]
    return cells + [field_cell(site, key) for _, key in fields]


def site_label(site: dict, row: int) -> str:
    return f"{row + 1}  {site.get('label') or ''}".rstrip()


def triple(values, digits: int = 4) -> str:
    return "(" + ", ".join(f"{v:.{digits}f}" for v in values) + ")"


def details_html(site: dict, row: int, colour: str) -> str:
    """The selected site in full, for the panel beside the table."""
    kind = site.get("kind", "minimum")
    title = f"{row + 1} · {escape(site.get('label') or '')} · {escape(kind)}"
    lines = [
        f"<span style='color:{colour}; font-size:16pt'>●</span> <b style='font-size:12pt'>{title}</b>",
        f"E − Emin <b>{number(site.get('relative_energy_eV'), 3)} eV</b> (E = {number(site.get('energy_eV'), 4)} eV)",
    ]
    if kind == "minimum":
        lines.append(f"ZPE {number(site.get('zpe_eV'), 3)} eV · confidence {number(site.get('confidence_percent'), 1)} %")
    else:
        lines.append(f"not a minimum: the energy falls along {site.get('saddle_index', '?')} direction(s)")
    lines += [
        f"Wyckoff {escape(str(site.get('wyckoff') or DASH))}{standard_position(site)} · site symmetry {escape(str(site.get('site_symmetry') or DASH))}",
        f"multiplicity {site.get('multiplicity', DASH)} per DFT cell, {site.get('multiplicity_conventional', DASH)} per "
        f"conventional cell, {number(site.get('multiplicity_per_formula_unit'), 2)} per formula unit",
        f"frac {triple(site['frac'])} · Cartesian {triple(site.get('cart_angstrom', []), 3)} Å",
        f"nearest atoms: {nearest_atoms(site, limit=10)} Å",
    ]
    if site.get("gradient_eV_per_angstrom") is not None or site.get("starts") is not None:
        lines.append(f"residual gradient {number(site.get('gradient_eV_per_angstrom'), 4)} eV/Å · "
                     f"{site.get('starts', DASH)} relaxation start(s) ended here")
    fields = site.get("fields") or {}
    if "delta_zf_powder_per_us" in fields:
        lines.append(f"Kubo–Toyabe Δ {field_cell(site, 'delta_zf_powder_per_us')} μs⁻¹ (zero field, powder)")
    if fields.get("b_local_T"):
        lines.append(f"local field |B| {field_cell(site, 'b_local_T')} T")
    return "<br>".join(lines)


def standard_position(site: dict) -> str:
    """Where the Wyckoff letter's tables put the site, for records that say."""
    return f" at {triple(site['frac_standard'])} of the standard setting" if site.get("frac_standard") else ""
