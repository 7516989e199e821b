// Colour tables of the viewer.  The CPK table is exported for other parts of
// the application; atoms are drawn from the eight-colour palette.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace tarvik::visualizer {

// Element symbol to colour, H to U in order of atomic number, then the
// fallback entry "default".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 93> kCpkColors{{
    {"H", "#FFFFFF"}, {"He", "#D9FFFF"}, {"Li", "#CC80FF"}, {"Be", "#C2FF00"},
    {"B", "#FFB5B5"}, {"C", "#909090"}, {"N", "#3050F8"}, {"O", "#FF0D0D"},
    {"F", "#90E050"}, {"Ne", "#B3E3F5"}, {"Na", "#AB5CF2"}, {"Mg", "#8AFF00"},
    {"Al", "#BFA6A6"}, {"Si", "#F0C8A0"}, {"P", "#FF8000"}, {"S", "#FFFF30"},
    {"Cl", "#1FF01F"}, {"Ar", "#80D1E3"}, {"K", "#8F40D4"}, {"Ca", "#3DFF00"},
    {"Sc", "#E6E6E6"}, {"Ti", "#BFC2C7"}, {"V", "#A6A6AB"}, {"Cr", "#8A99C7"},
    {"Mn", "#9C7AC7"}, {"Fe", "#E06633"}, {"Co", "#F090A0"}, {"Ni", "#50D050"},
    {"Cu", "#C88033"}, {"Zn", "#7D80B0"}, {"Ga", "#C28F8F"}, {"Ge", "#668F8F"},
    {"As", "#BD80E3"}, {"Se", "#FFA100"}, {"Br", "#A62929"}, {"Kr", "#5CB8D1"},
    {"Rb", "#702EB0"}, {"Sr", "#00FF00"}, {"Y", "#94FFFF"}, {"Zr", "#94E0E0"},
    {"Nb", "#73C2C9"}, {"Mo", "#54B5B5"}, {"Tc", "#3B9E9E"}, {"Ru", "#248F8F"},
    {"Rh", "#0A7D8C"}, {"Pd", "#006985"}, {"Ag", "#C0C0C0"}, {"Cd", "#FFD98F"},
    {"In", "#A67573"}, {"Sn", "#668080"}, {"Sb", "#9E63B5"}, {"Te", "#D47A00"},
    {"I", "#940094"}, {"Xe", "#429EB0"}, {"Cs", "#57178F"}, {"Ba", "#00C900"},
    {"La", "#70D4FF"}, {"Ce", "#FFFFD4"}, {"Pr", "#D9FFD4"}, {"Nd", "#C7FFD4"},
    {"Pm", "#A3FFD4"}, {"Sm", "#8FFFD4"}, {"Eu", "#61FFD4"}, {"Gd", "#45FFD4"},
    {"Tb", "#30FFD4"}, {"Dy", "#1FFFD4"}, {"Ho", "#00FFD4"}, {"Er", "#00E6D4"},
    {"Tm", "#00D4D4"}, {"Yb", "#00BFD4"}, {"Lu", "#00ABD4"}, {"Hf", "#4DC2FF"},
    {"Ta", "#4DA6FF"}, {"W", "#2194D6"}, {"Re", "#267DAB"}, {"Os", "#26618E"},
    {"Ir", "#175487"}, {"Pt", "#D0D0E0"}, {"Au", "#FFD123"}, {"Hg", "#B8B8D0"},
    {"Tl", "#A6544D"}, {"Pb", "#575961"}, {"Bi", "#9E4FB5"}, {"Po", "#AB5C00"},
    {"At", "#754F45"}, {"Rn", "#428296"}, {"Fr", "#420066"}, {"Ra", "#007D00"},
    {"Ac", "#70ABFF"}, {"Th", "#00BAFF"}, {"Pa", "#00A1FF"}, {"U", "#008FFF"},
    {"default", "#7F8C8D"},
}};

// Eight "#RRGGBB" colours that the bindings copy in this order into the Python list
// ELEMENT_COLORS, so moving an entry here changes which index yields which colour. Each string has
// to stay readable by hex_to_rgba: "#FF6B6B" loses its "#", splits into FF, 6B and 6B, and becomes
// 255 / 255 = 1.0 and twice 107 / 255, about 0.42, followed by the alpha. The array size is part
// of the type. A ninth colour without a new size does not compile, while a removed one compiles
// and leaves an empty last entry, for which hex_to_rgba raises ValueError.
inline constexpr std::array<std::string_view, 8> kElementPalette{"#FF6B6B", "#4ECDC4", "#45B7D1",
                                                                  "#96CEB4", "#FFEAA7", "#DDA0DD",
                                                                  "#98D8C8", "#F7DC6F"};

}  // namespace tarvik::visualizer
