// Exact conversion of plain ASCII decimal numbers, the overwhelming majority
// of cube file fields.  Every result equals the interpreter's float() of the
// same text (both round correctly to the nearest double); anything this code
// is not certain about is left to the caller's slower, authoritative path.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::potgrid {

// A number of the form [sign] digits [. digits] [e [sign] digits].
struct PlainDecimal {
    std::uint64_t mantissa = 0;
    std::int64_t exponent = 0;  // power of ten applied to the mantissa
    bool negative = false;
    bool mantissa_exact = true;  // false once the digits no longer fit
};

namespace detail {

inline constexpr int max_mantissa_digits = 19;
inline constexpr std::int64_t exponent_cap = 100000000;  // far beyond any finite double

template <class Char>
constexpr bool is_digit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

// Reads digits, folding them into the mantissa; returns how many were read.
template <class Char>
inline std::size_t read_digits(const Char*& p, const Char* end, PlainDecimal& d, int& digits,
                               std::int64_t exponent_step) {
    const Char* start = p;
    while (p < end && is_digit(*p)) {
        if (digits < max_mantissa_digits) {
            d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(*p - Char('0'));
            // Leading zeros carry no information and do not use up the budget.
            if (d.mantissa != 0) {
                ++digits;
            }
            d.exponent += exponent_step;
        } else {
            d.mantissa_exact = false;
            d.exponent += exponent_step + 1;
        }
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

}  // namespace detail

// Reads a plain decimal number starting at `p`.  Returns the position just
// after it, or nullptr when the text there is not a plain decimal number.
// The caller decides whether the number ends the field.
template <class Char>
inline const Char* scan_plain_decimal(const Char* p, const Char* end, PlainDecimal& d) {
    int digits = 0;
    if (p < end && (*p == Char('-') || *p == Char('+'))) {
        d.negative = *p == Char('-');
        ++p;
    }
    std::size_t count = detail::read_digits(p, end, d, digits, 0);
    if (p < end && *p == Char('.')) {
        ++p;
        count += detail::read_digits(p, end, d, digits, -1);
    }
    if (count == 0) {
        return nullptr;
    }
    if (p < end && (*p == Char('e') || *p == Char('E'))) {
        ++p;
        bool negative_exponent = false;
        if (p < end && (*p == Char('-') || *p == Char('+'))) {
            negative_exponent = *p == Char('-');
            ++p;
        }
        if (p == end || !detail::is_digit(*p)) {
            return nullptr;
        }
        std::int64_t e = 0;
        while (p < end && detail::is_digit(*p)) {
            if (e < detail::exponent_cap) {
                e = e * 10 + (*p - Char('0'));
            }
            ++p;
        }
        d.exponent += negative_exponent ? -e : e;
    }
    return p;
}

// Exponents within reach of a single exact operation.
inline constexpr std::int64_t small_exponent = 22;

// The double nearest to `d` for a mantissa up to 2^53 and an exponent within
// +-small_exponent.  Mantissa and power of ten are both exact doubles, so one
// division (negative exponent) or one multiplication rounds correctly; the
// other operation of the pair is by 1.0 and exact, which spares a branch.
inline double small_decimal_value(const PlainDecimal& d) {
    struct Powers {
        std::array<double, 2 * small_exponent + 1> divisor, multiplier;
    };
    static constexpr Powers powers = [] {
        Powers t{};
        t.divisor.fill(1.0);
        t.multiplier.fill(1.0);
        double power = 1.0;
        for (std::int64_t k = 0; k <= small_exponent; ++k, power *= 10.0) {
            t.divisor[small_exponent - k] = power;
            t.multiplier[small_exponent + k] = power;
        }
        return t;
    }();
    auto i = static_cast<std::size_t>(d.exponent + small_exponent);
    double v = static_cast<double>(d.mantissa) / powers.divisor[i] * powers.multiplier[i];
    // The sign is set without a branch: neighbouring values change sign at random.
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | std::uint64_t{d.negative} << 63);
}

// 10^(i - small_exponent) rounded to the nearest double, at index i: exact
// from 10^0 up.  Padded with zeros to a power of two, so that an index masked
// to the table's size reads within it.
inline constexpr std::array<double, 64> nearest_powers_of_ten = [] {
    std::array<double, 64> t{};
    double power = 1.0;
    for (std::int64_t k = 0; k <= small_exponent; ++k, power *= 10.0) {
        t[small_exponent + k] = power;
        t[small_exponent - k] = 1.0 / power;
    }
    return t;
}();

// numpy's float32 cast of small_decimal_value(d), nearly always without its
// division.  The mantissa times the power of ten rounded to a double lies
// within two units in the last place of the correctly rounded quotient, so it
// rounds to the same float32 unless it lies that close to the halfway point
// between two float32 values (29 dropped bits of 2^28); only then is the
// quotient itself needed.  The mantissa must stay below 2^53.
inline float small_decimal_float(const PlainDecimal& d) {
    auto i = static_cast<std::size_t>(d.exponent + small_exponent);
    double v = static_cast<double>(d.mantissa) * nearest_powers_of_ten[i];
    constexpr std::uint64_t dropped = (std::uint64_t{1} << 29) - 1;
    constexpr std::uint64_t margin = 8;
    if (((std::bit_cast<std::uint64_t>(v) & dropped) - (std::uint64_t{1} << 28) + margin) <
        2 * margin) [[unlikely]] {
        PlainDecimal positive = d;
        positive.negative = false;
        v = small_decimal_value(positive);
    }
    const float f = static_cast<float>(v);
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) | std::uint32_t{d.negative} << 31);
}

inline bool is_small_decimal(const PlainDecimal& d) {
    return d.mantissa_exact && d.mantissa <= (std::uint64_t{1} << 53) &&
           d.exponent >= -small_exponent && d.exponent <= small_exponent;
}

// The double nearest to `d` when small_decimal_value gives it.
inline std::optional<double> exact_small_decimal(const PlainDecimal& d) {
    if (d.mantissa_exact && d.mantissa == 0) {
        return d.negative ? -0.0 : 0.0;
    }
    if (!is_small_decimal(d)) {
        return std::nullopt;
    }
    return small_decimal_value(d);
}

// Correctly rounded conversion of a plain decimal of any length.  Out-of-range
// results (overflow to infinity, underflow to zero) are left to the caller.
template <class Char>
inline std::optional<double> long_decimal(const Char* p, const Char* end) {
    bool negative = false;
    if (p < end && (*p == Char('-') || *p == Char('+'))) {
        negative = *p == Char('-');
        ++p;
    }
    std::string text(p, end);
    double v = 0.0;
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || stop != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

}  // namespace tarvik::potgrid
