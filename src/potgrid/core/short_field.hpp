// The value of a short field (at most 16 bytes) found by a block scan, read
// with a few whole-word operations instead of byte by byte.  This covers the
// numbers cube files are made of: optional sign, at most eight mantissa
// digits with a decimal point, an exponent.  Anything else is declined and
// read by the byte-wise scan.
#pragma once

#include "plain_decimal.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::potgrid {

namespace detail {

inline std::uint64_t load8(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bit i set when byte i of the sixteen at `p` is an ASCII digit.
inline unsigned digit_bits16(const unsigned char* p) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparison: bytes from 0x80 up count as negative, hence below '0'.
    __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                  _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    return static_cast<unsigned>(_mm_movemask_epi8(digit));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i) {
        bits |= unsigned{is_digit(p[i])} << i;
    }
    return bits;
#endif
}

// The number written by the first `n` (1 to 8) digit bytes of `v`, first
// byte lowest; the bytes after them do not matter.
inline std::uint64_t digits_value(std::uint64_t v, unsigned n) {
    v = (v & 0x0F0F0F0F0F0F0F0F) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
}

// The value of four or fewer digit bytes (the first `n` of `v`, first byte lowest).
inline std::uint32_t short_digits_value(std::uint32_t v, unsigned n) {
    v = (v & 0x0F0F0F0F) << (8 * (4 - n));
    v = v * 10 + (v >> 8);
    return (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
}

inline std::uint32_t load4(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace detail

// Bytes that must be readable from the start of a field for short_field_parts.
inline constexpr std::size_t short_field_reach = 24;

// Fields longer than this are left to the byte-wise scan.
inline constexpr unsigned short_field_length = 16;

// Where the parts of a short number lie, counted from its first byte after
// the sign.  Neighbouring fields of a cube file nearly always share it, so it
// is worked out once and afterwards only checked.
struct ShortLayout {
    static constexpr unsigned none = 16;  // position of an absent part

    std::uint32_t key = 0;  // non-digit bits and length of the fields it fits; 0 fits none
    unsigned digits = 0;    // mantissa digits, 1 to 8
    unsigned fraction = 0;  // of which after the decimal point
    unsigned point = none;  // the decimal point
    std::uint64_t keep = ~std::uint64_t{0};  // mantissa bytes before the point
    unsigned mark = none;                    // e or E
    bool exponent_sign = false;
    unsigned exponent = 0;  // first exponent digit
    unsigned exponent_digits = 0;
};

inline std::uint32_t short_layout_key(unsigned other, unsigned length) {
    return other | length << 16;
}

// Reads the unsigned field at `u` by `layout` into `d` (sign already set);
// false when its characters do not fit the layout or the number is not small.
inline bool read_short(const unsigned char* u, const ShortLayout& layout, PlainDecimal& d) {
    if (layout.point != ShortLayout::none && u[layout.point] != '.') {
        return false;
    }
    std::int64_t e = 0;
    if (layout.mark != ShortLayout::none) {
        if ((u[layout.mark] | 0x20) != 'e') {
            return false;
        }
        bool negative_exponent = false;
        if (layout.exponent_sign) {
            unsigned char c = u[layout.mark + 1];
            negative_exponent = c == '-';
            if (!negative_exponent && c != '+') {
                return false;
            }
        }
        e = detail::short_digits_value(detail::load4(u + layout.exponent), layout.exponent_digits);
        e = negative_exponent ? -e : e;
    }
    // The mantissa digits with the gap of the decimal point closed.
    std::uint64_t bytes = (detail::load8(u) & layout.keep) | (detail::load8(u + 1) & ~layout.keep);
    d.mantissa = detail::digits_value(bytes, layout.digits);
    d.exponent = e - static_cast<std::int64_t>(layout.fraction);
    return d.exponent >= -small_exponent && d.exponent <= small_exponent;
}

// The layout of the unsigned field at `u` of `length` bytes with non-digit
// bits `other`, when it is a plain decimal of at most eight mantissa digits
// and at most four exponent digits.
inline bool describe_short(const unsigned char* u, unsigned other, unsigned length,
                           ShortLayout& layout) {
    layout.key = 0;
    const std::uint32_t key = short_layout_key(other, length);
    const unsigned end = 1u << length;
    unsigned first = static_cast<unsigned>(std::countr_zero(other | end));
    unsigned after = first;  // the first byte after the mantissa
    ShortLayout l;
    if (first < length && u[first] == '.') {
        other &= other - 1;
        after = static_cast<unsigned>(std::countr_zero(other | end));
        l.point = first;
        l.fraction = after - first - 1;
        l.keep = first ? ~std::uint64_t{0} >> (64 - 8 * first) : 0;
    }
    l.digits = first + l.fraction;
    if (l.digits == 0 || l.digits > 8) {
        return false;
    }
    if (after < length) {
        if ((u[after] | 0x20) != 'e') {
            return false;
        }
        l.mark = after;
        unsigned q = after + 1;
        l.exponent_sign = u[q] == '-' || u[q] == '+';
        q += l.exponent_sign;
        // Everything after the exponent's sign must be its digits.
        if (q >= length || (other >> q) != 0 || length - q > 4) {
            return false;
        }
        l.exponent = q;
        l.exponent_digits = length - q;
    }
    l.key = key;
    layout = l;
    return true;
}

// Reads the field of `length` (1 to 16) bytes at `p` into `d` when it is a
// plain decimal with at most eight mantissa digits and at most four exponent
// digits that small_decimal_value converts; false otherwise.  `layout` is
// that of the previous short field and is updated.
inline bool short_field_parts(const unsigned char* p, unsigned length, ShortLayout& layout,
                              PlainDecimal& d) {
    const unsigned char first = p[0];
    d.negative = first == '-';
    const unsigned sign = first == '-' || first == '+';
    const unsigned other = (~detail::digit_bits16(p) & ((1u << length) - 1)) >> sign;
    const unsigned char* u = p + sign;
    length -= sign;
    // A lone sign is no number; its key, 0, is also that of a layout fitting none.
    if (length == 0) {
        return false;
    }
    if (short_layout_key(other, length) == layout.key && read_short(u, layout, d)) {
        return true;
    }
    return describe_short(u, other, length, layout) && read_short(u, layout, d);
}

}  // namespace tarvik::potgrid
