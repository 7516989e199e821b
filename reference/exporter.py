"""The five export texts written the plain Python way, as the documented algorithms read:
f-strings with format(x, '.6f'), numpy for the row products, pymatgen's Lattice for the
cell parameters and json.dumps(..., indent=2) for the document."""

import json

import numpy as np


def _cell_range(d):
    return range(-(d // 2), d - d // 2)


def _cells(dims):
    for nx in _cell_range(dims[0]):
        for ny in _cell_range(dims[1]):
            for nz in _cell_range(dims[2]):
                yield nx, ny, nz


def _supercell_parameters(crystal, dims):
    from pymatgen.core import Lattice

    lattice = Lattice(crystal.lattice_matrix * np.array(dims)[:, np.newaxis])
    return lattice.abc, lattice.angles


def _fractional_rows(crystal, dims):
    n = crystal.n_atoms_unit
    positions, symbols = crystal.positions[:n], crystal.symbols[:n]
    inverse = np.linalg.inv(crystal.lattice_matrix)
    offsets = np.array([d // 2 for d in dims])
    scale = np.array(dims)
    for cell in _cells(dims):
        for i in range(n):
            yield symbols[i], (positions[i] @ inverse + (np.array(cell) + offsets)) / scale


def _site_fractions(sites, dims):
    offsets = np.array([d // 2 for d in dims])
    return [(site.frac_coords + offsets) / np.array(dims) for site in sites]


def vesta(crystal, sites, dims):
    (a, b, c), (alpha, beta, gamma) = _supercell_parameters(crystal, dims)
    lines = ["#VESTA_3.0.0", "TITLE", f"DeveVere Prediction: {crystal.formula}", "", "CRYSTAL",
             "SYMGRP", "  1 P 1", "LATTICE",
             f"  {a:.6f} {b:.6f} {c:.6f} {alpha:.4f} {beta:.4f} {gamma:.4f}", "REFPOS"]
    for number, (symbol, f) in enumerate(_fractional_rows(crystal, dims), 1):
        lines.append(f"  {symbol}{number} {symbol} 1.0 {f[0]:.6f} {f[1]:.6f} {f[2]:.6f} 0")
    for number, f in enumerate(_site_fractions(sites, dims), 1):
        lines.append(f"  Mu{number} X 1.0 {f[0]:.6f} {f[1]:.6f} {f[2]:.6f} 0")
    lines += ["END", "", "STYLE", "END"]
    return "\n".join(lines)


def xyz(crystal, sites, dims):
    n = crystal.n_atoms_unit
    lines = [str(n * dims[0] * dims[1] * dims[2] + len(sites)),
             f"DeveVere Prediction: {crystal.formula} - Supercell {dims[0]}x{dims[1]}x{dims[2]}"]
    positions, symbols = crystal.positions[:n], crystal.symbols[:n]
    for cell in _cells(dims):
        shift = np.array(cell) @ crystal.lattice_matrix
        for i in range(n):
            p = positions[i] + shift
            lines.append(f"{symbols[i]} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
    for site in sites:
        p = site.cart_coords
        lines.append(f"Mu {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}")
    return "\n".join(lines)


def cif(crystal, sites, dims):
    block = crystal.formula.replace(" ", "")
    (a, b, c), (alpha, beta, gamma) = _supercell_parameters(crystal, dims)
    lines = ["data_" + block + "_DeveVeres", "", f"_cell_length_a {a:.6f}",
             f"_cell_length_b {b:.6f}", f"_cell_length_c {c:.6f}",
             f"_cell_angle_alpha {alpha:.4f}", f"_cell_angle_beta {beta:.4f}",
             f"_cell_angle_gamma {gamma:.4f}", "", "_symmetry_space_group_name_H-M 'P 1'",
             "_symmetry_Int_Tables_number 1", "", "loop_", "_atom_site_label",
             "_atom_site_type_symbol", "_atom_site_fract_x", "_atom_site_fract_y",
             "_atom_site_fract_z"]
    for number, (symbol, f) in enumerate(_fractional_rows(crystal, dims), 1):
        lines.append(f"{symbol}{number} {symbol} {f[0]:.6f} {f[1]:.6f} {f[2]:.6f}")
    for number, f in enumerate(_site_fractions(sites, dims), 1):
        lines.append(f"Mu{number} X {f[0]:.6f} {f[1]:.6f} {f[2]:.6f}")
    return "\n".join(lines)


def csv(crystal, sites):
    elements = sorted(set(crystal.symbols[:crystal.n_atoms_unit]))
    header = ["Site", "Confidence_%", "Frac_X", "Frac_Y", "Frac_Z", "Cart_X", "Cart_Y",
              "Cart_Z", "Energy", "ZPE_eV"] + [f"{el}_dist_A" for el in elements]
    lines = [",".join(header)]
    for number, site in enumerate(sites, 1):
        row = [f"Site_{number}", f"{site.probability:.1f}"]
        row += [f"{x:.6f}" for x in site.frac_coords]
        row += [f"{x:.6f}" for x in site.cart_coords]
        row += [f"{site.energy:.4f}", f"{site.zpe:.4f}"]
        row += [str(site.distances.get(el, "N/A")) for el in elements]
        lines.append(",".join(row))
    return "\n".join(lines)


def document(crystal, sites, dims):
    n = crystal.n_atoms_unit
    positions, symbols = crystal.positions[:n], crystal.symbols[:n]
    return {
        "metadata": {"supercell_dims": dims},
        "structure": {
            "formula": crystal.formula,
            "space_group": crystal.space_group,
            "volume_ang3": crystal.volume,
            "n_atoms": n,
            "lattice": np.asarray(crystal.lattice_matrix).tolist(),
            "atoms": [{"symbol": symbols[i], "cart_coords": positions[i].tolist()}
                      for i in range(n)],
        },
        "muon_sites": [{
            "site_id": number,
            "confidence_percent": site.probability,
            "frac_coords": site.frac_coords.tolist(),
            "cart_coords": site.cart_coords.tolist(),
            "energy": site.energy,
            "zpe_ev": site.zpe,
            "distances_ang": site.distances,
            "symmetry_multiplicity": site.count,
            "supercell_index": getattr(site, "supercell_index", [0, 0, 0]),
        } for number, site in enumerate(sites, 1)],
    }


def json_text(crystal, sites, dims):
    return json.dumps(document(crystal, sites, dims), indent=2)
