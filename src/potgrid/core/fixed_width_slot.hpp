// One slot of text written in one fixed field width, as pp.x and most cube
// writers lay it out ("%13.5E"-like: blanks, a sign or a blank, digits around
// a point, an exponent): learned from one value, then checked against with one
// sixteen-byte comparison and taken apart in place.
#pragma once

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
    // What a reader of several slots at once needs: the check, and where the
    // parts of the value lie.
    struct Shape {
        unsigned char either[16] = {};
        unsigned char other[16] = {};
        unsigned fixed = 0;   // bytes that must be one of either/other
        unsigned digits = 0;  // bytes that must be digits
        unsigned width = 0;
        unsigned sign_at = 0;
        unsigned char mantissa[8] = {};  // the mantissa's digits, first one first
        unsigned mantissa_digits = 0;
        unsigned char exponent[4] = {};
        unsigned exponent_digits = 0;
        // Without an exponent sign, the first byte: always a blank.
        unsigned exponent_sign_at = 0;
        std::int64_t fraction = 0;
    };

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
        Shape& shape = s.shape_;
        for (unsigned at = 0; at + 1 < number; ++at) {
            s.either(at, ' ', ' ');
        }
        s.either(number - 1, ' ', '-');
        for (unsigned at = 0; at < length; ++at) {
            const bool in_exponent = layout.mark != ShortLayout::none && at > layout.mark;
            if (!(other >> at & 1)) {
                shape.digits |= 1u << (number + at);
                if (in_exponent) {
                    shape.exponent[shape.exponent_digits++] =
                        static_cast<unsigned char>(number + at);
                } else {
                    shape.mantissa[shape.mantissa_digits++] =
                        static_cast<unsigned char>(number + at);
                }
            } else if (layout.exponent_sign && at == layout.mark + 1) {
                s.either(number + at, '+', '-');
                shape.exponent_sign_at = number + at;
            } else {
                s.either(number + at, p[number + at], p[number + at]);
            }
        }
        s.either(stop, ' ', '\n');
        shape.width = stop;
        shape.sign_at = number - 1;
        shape.fraction = static_cast<std::int64_t>(layout.fraction);
        s.mantissa_at_ = number;
        s.keep_ = layout.keep;
        s.mantissa_shift_ = 8 * (8 - layout.digits);
        if (layout.mark != ShortLayout::none) {
            s.exponent_at_ = number + layout.exponent;
            s.exponent_shift_ = 8 * (4 - layout.exponent_digits);
            s.exponent_mask_ = 0x0F0F0F0F;
        }
        return s;
    }

    const Shape& shape() const { return shape_; }
    unsigned width() const { return shape_.width; }

    // Whether the sixteen bytes at `p` hold a slot of this kind.
    [[gnu::always_inline]] bool fits(const unsigned char* p) const {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape_.either));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape_.other));
        const auto same = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
        const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const auto digit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t)));
#else
        unsigned same = 0;
        unsigned digit = 0;
        for (unsigned i = 0; i < 16; ++i) {
            same |= unsigned{p[i] == shape_.either[i] || p[i] == shape_.other[i]} << i;
            digit |= unsigned{is_digit(p[i])} << i;
        }
#endif
        return ((same & shape_.fixed) | (digit & shape_.digits)) == (shape_.fixed | shape_.digits);
    }

    // The value of the slot at `p`, which fits(p); false when its exponent
    // is beyond the exact powers of ten, and `value` is then meaningless.
    [[gnu::always_inline]] bool read(const unsigned char* p, float& value) const {
        // The mantissa's digits with the gap of the decimal point closed.
        const std::uint64_t bytes =
            (load8(p + mantissa_at_) & keep_) | (load8(p + mantissa_at_ + 1) & ~keep_);
        PlainDecimal d;
        d.mantissa = eight_digits((bytes & 0x0F0F0F0F0F0F0F0F) << mantissa_shift_);
        const std::int64_t e =
            four_digits((load4(p + exponent_at_) & exponent_mask_) << exponent_shift_);
        d.exponent = (p[shape_.exponent_sign_at] == '-' ? -e : e) - shape_.fraction;
        const bool exact =
            static_cast<std::uint64_t>(d.exponent + small_exponent) <= 2 * small_exponent;
        d.exponent = exact ? d.exponent : 0;
        d.negative = p[shape_.sign_at] == '-';
        value = small_decimal_float(d);
        return exact;
    }

private:
    void either(unsigned at, unsigned char a, unsigned char b) {
        shape_.either[at] = a;
        shape_.other[at] = b;
        shape_.fixed |= 1u << at;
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

    Shape shape_;
    unsigned mantissa_at_ = 0;
    std::uint64_t keep_ = 0;  // mantissa bytes before the point
    unsigned mantissa_shift_ = 0;
    // Without an exponent the digits read are masked to zero.
    unsigned exponent_at_ = 0;
    unsigned exponent_shift_ = 0;
    std::uint32_t exponent_mask_ = 0;
};

}  // namespace detail

}  // namespace tarvik::potgrid
