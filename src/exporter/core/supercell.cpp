/*
 * Lists the integer cell indices of a supercell, centred on the home cell: a dimension of 3 gives
 * -1, 0, 1 and a dimension of 2 gives -1, 0.
 */
#include "supercell.hpp"

namespace tarvik::exporter {

std::vector<Cell> supercell_cells(const SupercellDims& dims) {
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(dims.cell_count()));
    for (long long i = 0; i < dims.n[0]; ++i) {
        for (long long j = 0; j < dims.n[1]; ++j) {
            for (long long k = 0; k < dims.n[2]; ++k) {
                cells.push_back({i + dims.first_index(0), j + dims.first_index(1),
                                 k + dims.first_index(2)});
            }
        }
    }
    return cells;
}

}  // namespace tarvik::exporter
