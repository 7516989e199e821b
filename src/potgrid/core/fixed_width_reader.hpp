// Reads the values of text written in one fixed field width, as pp.x and most
// cube writers lay it out ("%13.5E"-like: blanks, a sign or a blank, digits
// around a point, an exponent).  Every value fills a slot of the same width,
// followed by the next slot or by a line feed, so once the slot is known from
// one value each further one is only checked against it and taken apart in
// place: no search for its boundaries, no per-field layout work.  Such a value
// has at most eight digits and a small exponent, so one division or
// multiplication by an exact power of ten rounds it correctly (Clinger's fast
// path); the float32 cast then rounds as numpy's does.
#pragma once

#include "grid_values.hpp"
#include "short_field.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::potgrid {

// Bytes a slot's check reads from its start: sixteen for the check, and the
// exponent digits of the widest slot four at a time.
inline constexpr std::ptrdiff_t fixed_width_reach = 32;

class FixedWidthReader {
public:
    explicit FixedWidthReader(GridValues& values) : values_(values) {}

    // Reads slots from `p`, the start of a slot (a line start, or the blank
    // after a value), while the text reaches far enough.  Returns the start
    // of the first slot that does not fit, which the caller reads its own way.
    const unsigned char* read(const unsigned char* p, const unsigned char* end) {
        if (!fits(p, end) && !(learn(p, end) && fits(p, end))) {
            return p;
        }
        std::size_t staged = 0;
        PlainDecimal parts[batch];
        while (fits(p, end)) {
            parts[staged].negative = p[sign_] == '-';
            // An exponent beyond the exact powers of ten goes the long way.
            if (!read_short(p + sign_ + 1, layout_, parts[staged])) {
                break;
            }
            p += width_ + (p[width_] == '\n');
            if (++staged == batch) {
                convert(parts, staged);
                staged = 0;
            }
        }
        convert(parts, staged);
        return p;
    }

private:
    static constexpr std::size_t batch = 64;

    static unsigned bits16(const unsigned char* p, unsigned char c) {
#if defined(__SSE2__)
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
#else
        unsigned bits = 0;
        for (unsigned i = 0; i < 16; ++i) {
            bits |= unsigned{p[i] == c} << i;
        }
        return bits;
#endif
    }

    // Whether the slot at `p` is one of the learned kind and ends in a blank
    // or a line feed.
    bool fits(const unsigned char* p, const unsigned char* end) const {
        if (width_ == 0 || end - p < fixed_width_reach) {
            return false;
        }
        const unsigned blanks = bits16(p, ' ');
        const unsigned digits = detail::digit_bits16(p);
        const unsigned char sign = p[sign_];
        const unsigned char after = p[width_];
        // The point and the exponent's mark are read_short's to check.
        return (blanks & lead_) == lead_ && (digits & span_) == digit_slots_ &&
               (sign == ' ' || sign == '-' || sign == '+') && (after == ' ' || after == '\n');
    }

    // Takes the slot's kind from the value at `p`: blanks, then an optional
    // sign and a short number that read_short takes apart, then a blank or a
    // line feed.
    bool learn(const unsigned char* p, const unsigned char* end) {
        width_ = 0;
        if (end - p < fixed_width_reach) {
            return false;
        }
        unsigned first = 0;
        while (first < 16 && p[first] == ' ') {
            ++first;
        }
        unsigned stop = first;
        while (stop < 16 && p[stop] != ' ' && p[stop] != '\n') {
            ++stop;
        }
        const bool signed_value = p[first] == '-' || p[first] == '+';
        const unsigned number = first + signed_value;
        // A blank at least before the sign's place, which a positive value
        // leaves blank too; and the byte after the slot within the check.
        if (number < 2 || number >= stop || stop >= 16) {
            return false;
        }
        const unsigned length = stop - number;
        const unsigned other = ~detail::digit_bits16(p + number) & ((1u << length) - 1);
        ShortLayout layout;
        PlainDecimal parts;
        if (!describe_short(p + number, other, length, layout) ||
            !read_short(p + number, layout, parts)) {
            return false;
        }
        layout_ = layout;
        width_ = stop;
        sign_ = number - 1;
        lead_ = (1u << sign_) - 1;
        span_ = ((1u << length) - 1) << number;
        digit_slots_ = (~other & ((1u << length) - 1)) << number;
        return true;
    }

    void convert(const PlainDecimal* parts, std::size_t n) {
        double converted[batch];
        for (std::size_t k = 0; k < n; ++k) {
            converted[k] = small_decimal_value(parts[k]);
        }
        // Small decimals stay far below the float32 range (under 1e31).
        values_.append_in_range(converted, n);
    }

    GridValues& values_;
    ShortLayout layout_;
    unsigned width_ = 0;        // bytes of a slot; 0 while none is known
    unsigned sign_ = 0;         // the sign's place, a blank for most positive values
    unsigned lead_ = 0;         // blanks before it
    unsigned span_ = 0;         // the number after the sign
    unsigned digit_slots_ = 0;  // which of those are digits
};

}  // namespace tarvik::potgrid
