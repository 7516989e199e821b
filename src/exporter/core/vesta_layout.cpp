/*
 * Builds the whole VESTA document in one TextBuffer: header, cell lengths and angles, atom lines,
 * muon site lines and closing sections. The same write cursor `p` serves throughout, but appending
 * or asking for room may move the buffer, so it is fetched again from room() before each direct
 * write and handed back with commit().
 */
#include "vesta_layout.hpp"

#include "text_buffer.hpp"

namespace tarvik::exporter {

std::string vesta_text(std::string_view formula, const CellParameters& cell, const UnitCell& unit,
                       const SupercellDims& dims, const std::vector<Vec3>& sites) {
    const std::size_t atoms = unit.coords.size() * static_cast<std::size_t>(dims.cell_count());
    // This size is an estimate that avoids regrowth; the buffer still grows if the lines turn out
    // longer.
    TextBuffer out(256 + formula.size() + (atoms + sites.size()) * 64);
    out.append("#VESTA_3.0.0\nTITLE\nDeveVere Prediction: ");
    out.append(formula);
    out.append("\n\nCRYSTAL\nSYMGRP\n  1 P 1\nLATTICE\n ");
    char* p = out.room(2 * line_room(0));
    p = write_triple(p, {cell.a, cell.b, cell.c}, 6);
    p = write_triple(p, {cell.alpha, cell.beta, cell.gamma}, 4);
    out.commit(p);
    out.append("\nREFPOS");

    for_each_supercell_atom(unit.coords, dims, [&](long long number, std::size_t atom,
                                                   const Vec3& fraction) {
        const std::string& symbol = unit.symbols[atom];
        // The symbol is written twice, and the 48 spare bytes cover the fixed pieces and the atom
        // number.
        p = out.room(line_room(2 * symbol.size() + 48));
        p = write_text(p, "\n  ");
        p = write_text(p, symbol);
        p = write_integer(p, number);
        *p++ = ' ';
        p = write_text(p, symbol);
        p = write_text(p, " 1.0");
        p = write_triple(p, fraction, 6);
        p = write_text(p, " 0");
        out.commit(p);
    });
    // The home cell has index 0, so index plus offset is the offset itself. With dimension 3 a
    // site at 0.5 lands at (0.5 + 1) / 3 = 0.5.
    const Cell middle{dims.offset(0), dims.offset(1), dims.offset(2)};
    for (std::size_t s = 0; s < sites.size(); ++s) {
        p = out.room(line_room(48));
        p = write_text(p, "\n  Mu");
        p = write_integer(p, static_cast<long long>(s + 1));
        p = write_text(p, " X 1.0");
        p = write_triple(p, supercell_fraction(sites[s], middle, dims), 6);
        p = write_text(p, " 0");
        out.commit(p);
    }
    out.append("\nEND\n\nSTYLE\nEND");
    return out.str();
}

}  // namespace tarvik::exporter
