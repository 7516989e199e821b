// Positions of the closed unit cube [0, 1]^3 filed by cell, so that a search
// for positions within a small periodic distance visits only the cells that
// can hold one instead of every position filed.
#pragma once

#include "evaluation_order.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik::symmetry {

class PeriodicBuckets {
public:
    // `reach` bounds the periodic offset, per component, of two positions
    // the caller may still call near; a cell is `1 / cells` wide and must be
    // wider than twice the reach.
    PeriodicBuckets(int cells, double reach)
        : cells_(cells), reach_(reach * cells), head_(std::size_t(cells) * cells * cells, -1) {}

    // Files `p`; its id is the number of positions filed before it.
    void insert(const Vec3& p) {
        const Cell c = locate(p);
        const std::size_t slot = index(c.i[0], c.i[1], c.i[2]);
        if (head_[slot] < 0) {
            touched_.push_back(slot);
        }
        next_.push_back(head_[slot]);
        head_[slot] = static_cast<std::int32_t>(next_.size() - 1);
    }

    // True once `near(id)` holds for a filed position in a cell within reach
    // of `p`; positions beyond the reach are never offered.
    template <class Near>
    bool any(const Vec3& p, Near&& near) const {
        const Cell c = locate(p);
        int axis_cells[3][3];
        int counts[3];
        for (int a = 0; a < 3; ++a) {
            int n = 0;
            axis_cells[a][n++] = c.i[a];
            if (c.offset[a] < reach_) {
                axis_cells[a][n++] = c.i[a] == 0 ? cells_ - 1 : c.i[a] - 1;
            }
            if (c.offset[a] > 1.0 - reach_) {
                axis_cells[a][n++] = c.i[a] == cells_ - 1 ? 0 : c.i[a] + 1;
            }
            counts[a] = n;
        }
        for (int x = 0; x < counts[0]; ++x) {
            for (int y = 0; y < counts[1]; ++y) {
                for (int z = 0; z < counts[2]; ++z) {
                    for (std::int32_t id = head_[index(axis_cells[0][x], axis_cells[1][y],
                                                       axis_cells[2][z])];
                         id >= 0; id = next_[id]) {
                        if (near(static_cast<std::size_t>(id))) {
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    void clear() {
        for (std::size_t slot : touched_) {
            head_[slot] = -1;
        }
        touched_.clear();
        next_.clear();
    }

private:
    struct Cell {
        int i[3];
        double offset[3];  // position inside the cell, in cell widths
    };

    Cell locate(const Vec3& p) const {
        Cell c;
        for (int a = 0; a < 3; ++a) {
            const double scaled = p[a] * cells_;
            int i = static_cast<int>(scaled);
            if (i >= cells_) {
                i = cells_ - 1;  // 1.0 itself sits at the top face of the last cell
            }
            c.i[a] = i;
            c.offset[a] = scaled - i;
        }
        return c;
    }

    std::size_t index(int x, int y, int z) const {
        return (std::size_t(x) * cells_ + std::size_t(y)) * cells_ + std::size_t(z);
    }

    int cells_;
    double reach_;  // in cell widths
    std::vector<std::int32_t> head_;
    std::vector<std::int32_t> next_;
    std::vector<std::size_t> touched_;
};

}  // namespace tarvik::symmetry
