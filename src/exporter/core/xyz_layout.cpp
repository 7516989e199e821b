/*
 * Builds an XYZ document in one TextBuffer: the entry count, a comment line with formula and
 * dimensions, the atoms cell by cell, then the sites. Atom positions are the unit-cell coordinates
 * plus each given shift, whereas sites are written unshifted. Each direct write reserves its room
 * first and commits its end afterwards.
 */
#include "xyz_layout.hpp"

#include "text_buffer.hpp"

namespace tarvik::exporter {

std::string xyz_text(std::string_view formula, const UnitCell& unit,
                     const std::vector<Vec3>& shifts, const SupercellDims& dims,
                     const std::vector<Vec3>& sites) {
    // The count comes from the shifts, as the atom loop does, so the first line agrees with the
    // lines written; `dims` serves the comment line alone.
    const std::size_t atoms = unit.coords.size() * shifts.size();
    TextBuffer out(128 + formula.size() + (atoms + sites.size()) * 48);
    char* p = out.room(32);
    p = write_integer(p, static_cast<long long>(atoms + sites.size()));
    out.commit(p);
    out.append("\nDeveVere Prediction: ");
    out.append(formula);
    out.append(" - Supercell ");
    // Three integers of up to 20 characters and two separators fit in 80 bytes.
    p = out.room(80);
    p = write_integer(p, dims.n[0]);
    *p++ = 'x';
    p = write_integer(p, dims.n[1]);
    *p++ = 'x';
    p = write_integer(p, dims.n[2]);
    out.commit(p);

    for (const Vec3& shift : shifts) {
        for (std::size_t atom = 0; atom < unit.coords.size(); ++atom) {
            const std::string& symbol = unit.symbols[atom];
            const Vec3& r = unit.coords[atom];
            p = out.room(line_room(symbol.size() + 1));
            *p++ = '\n';
            p = write_text(p, symbol);
            p = write_triple(p, {r[0] + shift[0], r[1] + shift[1], r[2] + shift[2]}, 6);
            out.commit(p);
        }
    }
    for (const Vec3& site : sites) {
        p = out.room(line_room(3));
        p = write_text(p, "\nMu");
        p = write_triple(p, site, 6);
        out.commit(p);
    }
    return out.str();
}

}  // namespace tarvik::exporter
