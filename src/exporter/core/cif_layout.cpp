/*
 * Builds the CIF text in one TextBuffer: the data block name, the six cell numbers, the atom-site
 * header, then a line per supercell atom and a line per muon site. Numbers and atom lines are
 * written through a raw pointer, so each asks for room first and commits the end pointer after its
 * last character.
 */
#include "cif_layout.hpp"

#include "text_buffer.hpp"

namespace tarvik::exporter {

namespace {

void append_number_line(TextBuffer& out, std::string_view tag, double value, int decimals) {
    out.append(tag);
    char* p = out.room(fixed_capacity);
    out.commit(write_fixed(p, value, decimals));
}

}  // namespace

std::string cif_text(std::string_view block_formula, const CellParameters& cell,
                     const UnitCell& unit, const SupercellDims& dims,
                     const std::vector<Vec3>& sites) {
    const std::size_t atoms = unit.coords.size() * static_cast<std::size_t>(dims.cell_count());
    TextBuffer out(512 + block_formula.size() + (atoms + sites.size()) * 56);
    out.append("data_");
    out.append(block_formula);
    out.append("_DeveVeres\n");
    append_number_line(out, "\n_cell_length_a ", cell.a, 6);
    append_number_line(out, "\n_cell_length_b ", cell.b, 6);
    append_number_line(out, "\n_cell_length_c ", cell.c, 6);
    append_number_line(out, "\n_cell_angle_alpha ", cell.alpha, 4);
    append_number_line(out, "\n_cell_angle_beta ", cell.beta, 4);
    append_number_line(out, "\n_cell_angle_gamma ", cell.gamma, 4);
    out.append("\n\n_symmetry_space_group_name_H-M 'P 1'\n_symmetry_Int_Tables_number 1\n\n"
               "loop_\n_atom_site_label\n_atom_site_type_symbol\n"
               "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z");

    for_each_supercell_atom(unit.coords, dims, [&](long long number, std::size_t atom,
                                                   const Vec3& fraction) {
        const std::string& symbol = unit.symbols[atom];
        // The symbol appears twice in a line: atom 3 with symbol Cu starts "Cu3 Cu". The room
        // asked for has to cover both copies plus the line break, the blank and the number.
        char* p = out.room(line_room(2 * symbol.size() + 32));
        *p++ = '\n';
        p = write_text(p, symbol);
        p = write_integer(p, number);
        *p++ = ' ';
        p = write_text(p, symbol);
        p = write_triple(p, fraction, 6);
        out.commit(p);
    });
    // Each site is printed once, placed in this one cell, and not repeated over the supercell as
    // the atoms are. Labels count from 1: Mu1, Mu2.
    const Cell middle{dims.offset(0), dims.offset(1), dims.offset(2)};
    for (std::size_t s = 0; s < sites.size(); ++s) {
        char* p = out.room(line_room(32));
        p = write_text(p, "\nMu");
        p = write_integer(p, static_cast<long long>(s + 1));
        p = write_text(p, " X");
        p = write_triple(p, supercell_fraction(sites[s], middle, dims), 6);
        out.commit(p);
    }
    return out.str();
}

}  // namespace tarvik::exporter
