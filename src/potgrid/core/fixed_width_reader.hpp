// Reads the values of text written in one fixed field width, as pp.x and most
// cube writers lay it out ("%13.5E"-like: blanks, a sign or a blank, digits
// around a point, an exponent).  Every value fills a slot of the same width,
// followed by the next slot or by a line feed, so once the slot is known from
// one value, each further one is checked against it with one sixteen-byte
// comparison and taken apart in place: no search for its boundaries, no
// per-field layout work.  Lines of the first line's length are read a whole
// line at a time, so where each slot starts is known before any is read.
#pragma once

#include "grid_values.hpp"
#include "short_field.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::potgrid {

// Bytes read from a slot's start: sixteen for the check, the mantissa and the
// exponent digits of the widest slot eight and four at a time.
inline constexpr std::ptrdiff_t fixed_width_reach = 32;

namespace detail {

// One slot of a fixed-width file: at most fifteen bytes, the byte after it
// within the sixteen that are checked.  Each of those bytes is either a digit
// or one of two characters: blank or minus for the value's sign, plus or
// minus for the exponent's, blank or line feed after the slot, the same
// character twice elsewhere.  Such a value has at most eight digits and a
// small exponent, which small_decimal_float converts as float() and numpy's
// float32 cast would.
class Slot {
public:
    // The slot of the value at `p`, or nothing when it is not one; sixteen
    // bytes and fixed_width_reach must be readable from `p`.
    static std::optional<Slot> learn(const unsigned char* p) {
        unsigned first = 0;
        while (first < 16 && p[first] == ' ') {
            ++first;
        }
        unsigned stop = first;
        while (stop < 16 && p[stop] != ' ' && p[stop] != '\n') {
            ++stop;
        }
        const unsigned number = first + (p[first] == '-');
        // A blank at least before the sign's place, which a positive value
        // leaves blank too; and the byte after the slot within the check.
        if (number < 2 || number >= stop || stop >= 16) {
            return std::nullopt;
        }
        const unsigned length = stop - number;
        const unsigned other = ~digit_bits16(p + number) & ((1u << length) - 1);
        ShortLayout layout;
        PlainDecimal parts;
        if (!describe_short(p + number, other, length, layout) ||
            !read_short(p + number, layout, parts)) {
            return std::nullopt;
        }
        Slot s;
        for (unsigned at = 0; at + 1 < number; ++at) {
            s.either(at, ' ', ' ');
        }
        s.either(number - 1, ' ', '-');
        for (unsigned at = 0; at < length; ++at) {
            if (!(other >> at & 1)) {
                s.digits_ |= 1u << (number + at);
            } else if (layout.exponent_sign && at == layout.mark + 1) {
                s.either(number + at, '+', '-');
                s.exponent_sign_at_ = number + at;
            } else {
                s.either(number + at, p[number + at], p[number + at]);
            }
        }
        s.either(stop, ' ', '\n');
        s.width_ = stop;
        s.sign_at_ = number - 1;
        s.mantissa_at_ = number;
        s.keep_ = layout.keep;
        s.mantissa_shift_ = 8 * (8 - layout.digits);
        if (layout.mark != ShortLayout::none) {
            s.exponent_at_ = number + layout.exponent;
            s.exponent_shift_ = 8 * (4 - layout.exponent_digits);
            s.exponent_mask_ = 0x0F0F0F0F;
        }
        s.fraction_ = static_cast<std::int64_t>(layout.fraction);
        return s;
    }

    unsigned width() const { return width_; }

    // Whether the sixteen bytes at `p` hold a slot of this kind.
    [[gnu::always_inline]] bool fits(const unsigned char* p) const {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(either_));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(or_));
        const auto same = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
        const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const auto digit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t)));
#else
        unsigned same = 0;
        unsigned digit = 0;
        for (unsigned i = 0; i < 16; ++i) {
            same |= unsigned{p[i] == either_[i] || p[i] == or_[i]} << i;
            digit |= unsigned{is_digit(p[i])} << i;
        }
#endif
        return ((same & fixed_) | (digit & digits_)) == (fixed_ | digits_);
    }

    // The value of the slot at `p`, which fits(p); false when its exponent
    // is beyond the exact powers of ten, and `value` is then meaningless.
    [[gnu::always_inline]] bool read(const unsigned char* p, float& value) const {
        // The mantissa's digits with the gap of the decimal point closed.
        const std::uint64_t bytes = (load8(p + mantissa_at_) & keep_) |
                                    (load8(p + mantissa_at_ + 1) & ~keep_);
        PlainDecimal d;
        d.mantissa = eight_digits((bytes & 0x0F0F0F0F0F0F0F0F) << mantissa_shift_);
        const std::int64_t e = four_digits((load4(p + exponent_at_) & exponent_mask_)
                                           << exponent_shift_);
        d.exponent = (p[exponent_sign_at_] == '-' ? -e : e) - fraction_;
        const bool exact = static_cast<std::uint64_t>(d.exponent + small_exponent) <=
                           2 * small_exponent;
        d.exponent = exact ? d.exponent : 0;
        d.negative = p[sign_at_] == '-';
        value = small_decimal_float(d);
        return exact;
    }

private:
    void either(unsigned at, unsigned char a, unsigned char b) {
        either_[at] = a;
        or_[at] = b;
        fixed_ |= 1u << at;
    }

    // The number of eight digit values (0 to 9), first byte highest.
    static std::uint64_t eight_digits(std::uint64_t v) {
        v = v * 10 + (v >> 8);
        return (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
                (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
               32;
    }

    // The number of four digit values (0 to 9), first byte highest.
    static std::uint32_t four_digits(std::uint32_t v) {
        v = v * 10 + (v >> 8);
        return (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
    }

    unsigned char either_[16] = {};
    unsigned char or_[16] = {};
    unsigned fixed_ = 0;   // bytes that must be one of either_/or_
    unsigned digits_ = 0;  // bytes that must be digits
    unsigned width_ = 0;
    unsigned sign_at_ = 0;
    unsigned mantissa_at_ = 0;
    std::uint64_t keep_ = 0;  // mantissa bytes before the point
    unsigned mantissa_shift_ = 0;
    // Without an exponent the digits read are masked to zero; without its
    // sign, the sign read is the first byte, always a blank.
    unsigned exponent_at_ = 0;
    unsigned exponent_shift_ = 0;
    std::uint32_t exponent_mask_ = 0;
    unsigned exponent_sign_at_ = 0;
    std::int64_t fraction_ = 0;
};

}  // namespace detail

class FixedWidthReader {
public:
    explicit FixedWidthReader(GridValues& values) : values_(values) {}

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
            while (static_cast<std::size_t>(end - p) >= line + fixed_width_reach) {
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

    // Takes the slot's kind from the value at `p`, and the number of slots
    // per line from the line that starts there.
    bool learn(const unsigned char* p, const unsigned char* end) {
        slot_ = detail::Slot::learn(p);
        per_line_ = 0;
        if (!slot_) {
            return false;
        }
        for (std::size_t k = 1; k <= max_per_line && end - p >= fixed_width_reach &&
                                slot_->fits(p);
             ++k, p += slot_->width()) {
            if (p[slot_->width()] == '\n') {
                per_line_ = k;
                break;
            }
        }
        return true;
    }

    GridValues& values_;
    std::optional<detail::Slot> slot_;
    std::size_t per_line_ = 0;  // slots of the first line; 0 when it ended otherwise
};

}  // namespace tarvik::potgrid
