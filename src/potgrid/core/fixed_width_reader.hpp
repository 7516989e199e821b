// Reads the values of text written in one fixed field width, as pp.x and most
// cube writers lay it out ("%13.5E"-like: blanks, a sign or a blank, digits
// around a point, an exponent).  Every value fills a slot of the same width,
// followed by the next slot or by a line feed, so once the slot is known from
// one value, each further one is checked against it with one sixteen-byte
// comparison and taken apart in place: no search for its boundaries, no
// per-field layout work.  Lines of the first line's length are read a whole
// line at a time, so where each slot starts is known before any is read: four
// or two slots per register where the processor has AVX-512 or AVX2
// (LinesAvx512, LinesAvx2), one by one elsewhere, with the same values.
#pragma once

#include "fixed_width_slot.hpp"
#include "grid_values.hpp"
#include "lines_avx2.hpp"
#include "lines_avx512.hpp"
#include "slot_lanes.hpp"

#include <cstddef>
#include <optional>

namespace tarvik::potgrid {

// How whole lines are read: the widest registers the processor has, or
// narrower ones (for comparing the roads).
enum class LineReading { widest, avx2, slot_by_slot };

class FixedWidthReader {
public:
    explicit FixedWidthReader(GridValues& values, LineReading reading = LineReading::widest)
        : values_(values), reading_(reading) {}

    // Reads slots from `p`, the start of a slot (a line start, or the blank
    // after a value), while the text reaches far enough.  Returns the start
    // of the first slot that does not fit, which the caller reads its own way.
    const unsigned char* read(const unsigned char* p, const unsigned char* end) {
        if (end - p < fixed_width_reach) {
            return p;
        }
        if (!(slot_ && slot_->fits(p)) && !learn(p, end)) {
            return p;
        }
        // A local copy stays in registers; the stores of the values could
        // otherwise alias the member.
        const detail::Slot slot = *slot_;
        const std::size_t width = slot.width();
        const std::size_t line = per_line_ * width + 1;
        float converted[batch];
        std::size_t staged = 0;
        for (;;) {
#if TARVIK_WIDE_LINES
            if (avx512_ || avx2_) {
                values_.append_floats(converted, staged);
                staged = 0;
                p = avx512_ ? avx512_->read(p, end, values_) : avx2_->read(p, end, values_);
            }
#endif
            while (!wide() && static_cast<std::size_t>(end - p) >= line + fixed_width_reach) {
                if (staged + per_line_ > batch) {
                    values_.append_floats(converted, staged);
                    staged = 0;
                }
                bool fit = p[line - 1] == '\n';
                for (std::size_t k = 0; k < per_line_; ++k) {
                    const unsigned char* q = p + k * width;
                    fit &= slot.fits(q) & slot.read(q, converted[staged + k]);
                }
                if (!fit) {
                    break;
                }
                staged += per_line_;
                p += line;
            }
            // Any other line (the short last line of a column), slot by slot.
            for (;;) {
                if (staged == batch) {
                    values_.append_floats(converted, staged);
                    staged = 0;
                }
                if (end - p < fixed_width_reach || !slot.fits(p) ||
                    !slot.read(p, converted[staged])) {
                    values_.append_floats(converted, staged);
                    return p;
                }
                ++staged;
                const bool line_end = p[width] == '\n';
                p += width + line_end;
                if (line_end) {
                    break;
                }
            }
        }
    }

private:
    static constexpr std::size_t batch = 64;
    static constexpr std::size_t max_per_line = 16;

    bool wide() const {
#if TARVIK_WIDE_LINES
        return avx512_ || avx2_;
#else
        return false;
#endif
    }

    // Takes the slot's kind from the value at `p`, and the number of slots
    // per line from the line that starts there.
    bool learn(const unsigned char* p, const unsigned char* end) {
        slot_ = detail::Slot::learn(p);
        per_line_ = 0;
#if TARVIK_WIDE_LINES
        avx512_.reset();
        avx2_.reset();
#endif
        if (!slot_) {
            return false;
        }
        for (std::size_t k = 1; k <= max_per_line && end - p >= fixed_width_reach && slot_->fits(p);
             ++k, p += slot_->width()) {
            if (p[slot_->width()] == '\n') {
                per_line_ = k;
                break;
            }
        }
#if TARVIK_WIDE_LINES
        if (per_line_ > 0 && reading_ == LineReading::widest && LinesAvx512::available()) {
            avx512_.emplace(SlotLanes(slot_->shape()), per_line_);
        } else if (per_line_ > 0 && reading_ != LineReading::slot_by_slot &&
                   LinesAvx2::available()) {
            avx2_.emplace(SlotLanes(slot_->shape()), per_line_);
        }
#endif
        return true;
    }

    GridValues& values_;
    LineReading reading_;
    std::optional<detail::Slot> slot_;
    std::size_t per_line_ = 0;  // slots of the first line; 0 when it ended otherwise
#if TARVIK_WIDE_LINES
    std::optional<LinesAvx512> avx512_;
    std::optional<LinesAvx2> avx2_;
#endif
};

}  // namespace tarvik::potgrid
