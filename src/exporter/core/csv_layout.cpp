/*
 * Builds the CSV text: a header with ten fixed names and one column per element, then a row per
 * site. Rows start with their line break, so the text ends without one.
 */
#include "csv_layout.hpp"

#include "text_buffer.hpp"

namespace tarvik::exporter {

namespace {

// A double is rounded here to the given decimals, while text goes out unchanged, so its caller
// must have applied the same precision.
void append_field(TextBuffer& out, const FixedField& field, int decimals) {
    if (const double* value = std::get_if<double>(&field)) {
        char* p = out.room(1 + fixed_capacity);
        *p++ = ',';
        out.commit(write_fixed(p, *value, decimals));
    } else {
        out.append(",");
        out.append(std::get<std::string>(field));
    }
}

void append_coordinates(TextBuffer& out, const Vec3& v) {
    char* p = out.room(line_room(0));
    for (double x : v) {
        *p++ = ',';
        p = write_fixed(p, x, 6);
    }
    out.commit(p);
}

}  // namespace

std::string csv_text(const std::vector<std::string>& elements, const std::vector<CsvSite>& sites) {
    TextBuffer out(256 + sites.size() * (128 + 24 * elements.size()));
    out.append("Site,Confidence_%,Frac_X,Frac_Y,Frac_Z,Cart_X,Cart_Y,Cart_Z,Energy,ZPE_eV");
    for (const std::string& element : elements) {
        out.append(",");
        out.append(element);
        out.append("_dist_A");
    }
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const CsvSite& site = sites[s];
        char* p = out.room(32);
        p = write_text(p, "\nSite_");
        out.commit(write_integer(p, static_cast<long long>(s + 1)));
        append_field(out, site.probability, 1);
        append_coordinates(out, site.frac);
        append_coordinates(out, site.cart);
        append_field(out, site.energy, 4);
        append_field(out, site.zpe, 4);
        // One entry per header element, in the same order, is the caller's duty: a shorter or
        // longer list shifts the row against the header without an error.
        for (const std::string& distance : site.distances) {
            out.append(",");
            out.append(distance);
        }
    }
    return out.str();
}

}  // namespace tarvik::exporter
