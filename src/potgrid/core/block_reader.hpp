// Reads the fields of one-byte text a 64-byte block at a time.  The blank
// mask of a block gives every field boundary at once, so the fields are read
// independently of one another (the processor overlaps them) instead of each
// one starting where the previous one ended.  Short numbers are taken apart
// first and converted together afterwards, which keeps the divisions of the
// conversion away from the dependency chain of the scan.
#pragma once

#include "blank_mask.hpp"
#include "grid_values.hpp"
#include "short_field.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tarvik::potgrid {

class BlockReader {
public:
    static constexpr std::size_t block = 64;
    // A block is read while the masks of it and the next one are known, so a
    // field that starts in it can be read to its end, or to short_field_reach.
    static_assert(short_field_reach <= block);

    BlockReader(const ByteSpaceTable& space, GridValues& values) : space_(space), values_(values) {}

    // Reads from `p`, a field boundary, while every field is far from `end`.
    // `other_field(start, length)` reads a field this reader declines, in
    // order.  Returns where byte-wise reading goes on: the start of a field
    // too long for a block, or a position past every field read here.
    template <class OtherField>
    const unsigned char* read(const unsigned char* p, const unsigned char* end,
                              OtherField&& other_field) {
        if (static_cast<std::size_t>(end - p) < 2 * block) {
            return p;
        }
        const unsigned char* resume = p;
        std::uint64_t here = blank_mask(p, space_);
        std::uint64_t next = blank_mask(p + block, space_);
        std::uint64_t before = 1;  // the byte before `p` ends any field
        for (;;) {
            std::uint64_t starts = ~here & ((here << 1) | before);
            while (starts) {
                int i = std::countr_zero(starts);
                starts &= starts - 1;
                std::uint64_t rest = here >> i;
                std::size_t length;
                if (rest) {
                    length = static_cast<std::size_t>(std::countr_zero(rest));
                } else if (next) {
                    length = block - static_cast<std::size_t>(i) +
                             static_cast<std::size_t>(std::countr_zero(next));
                } else {
                    convert_staged();
                    return p + i;
                }
                const unsigned char* start = p + i;
                if (length <= short_field_length &&
                    short_field_parts(start, static_cast<unsigned>(length), layout_,
                                      staged_[staged_count_])) {
                    ++staged_count_;
                } else {
                    convert_staged();
                    other_field(start, length);
                }
                resume = start + length;
            }
            convert_staged();
            before = here >> 63;
            p += block;
            if (static_cast<std::size_t>(end - p) < 2 * block) {
                return std::max(p, resume);
            }
            here = next;
            next = blank_mask(p + block, space_);
        }
    }

private:
    void convert_staged() {
        double converted[block];
        for (std::size_t k = 0; k < staged_count_; ++k) {
            converted[k] = small_decimal_value(staged_[k]);
        }
        // Small decimals stay far below the float32 range (under 1e31).
        values_.append_in_range(converted, staged_count_);
        staged_count_ = 0;
    }

    const ByteSpaceTable& space_;
    GridValues& values_;
    ShortLayout layout_;
    PlainDecimal staged_[block];  // a block holds at most block / 2 fields
    std::size_t staged_count_ = 0;
};

}  // namespace tarvik::potgrid
