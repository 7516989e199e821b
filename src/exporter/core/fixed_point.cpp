/*
 * Prints a double in fixed-point form with Python's rounding, ties to even on the exact binary
 * value. write_fixed splits the value into sign, mantissa and exponent and picks the write_exact
 * instance for the number of decimals; NaN, infinities, large whole numbers and more than nine
 * decimals take other routes. The writers return the position after the last character and add no
 * terminator.
 */
#include "fixed_point.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvik::exporter {

namespace {

using u128 = unsigned __int128;

constexpr int max_fast_decimals = 9;
constexpr std::uint64_t powers_of_ten[max_fast_decimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` (below 10^Width) as exactly `Width` digits, zeros in front.
template <int Width>
char* write_padded(char* out, std::uint64_t value) {
    // Fills from the right, two digits at a time: width 3 and value 7 give 07 and then a leading
    // 0.
    char* p = out + Width;
    for (int left = Width; left >= 2; left -= 2) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if constexpr (Width % 2 == 1) {
        *--p = static_cast<char>('0' + value);
    }
    return out + Width;
}

// |value| = mantissa / 2^shift below 2^53: whole part and rounded decimals
// by integer arithmetic on the exact binary value.
template <int Decimals>
char* write_exact(char* out, bool negative, std::uint64_t mantissa, unsigned shift) {
    constexpr std::uint64_t scale = powers_of_ten[Decimals];
    // Shifting a 64-bit value by 64 or more is undefined in C++, and shift reaches 1074 for the
    // smallest doubles; there the whole part is 0 and all of the mantissa is fraction.
    std::uint64_t whole = shift >= 64 ? 0 : mantissa >> shift;
    const std::uint64_t fraction_bits =
        shift >= 64 ? mantissa : mantissa & ((std::uint64_t{1} << shift) - 1);
    const u128 scaled = static_cast<u128>(fraction_bits) * scale;  // below 2^83
    std::uint64_t digits = 0;
    // From shift 128 on, the scaled fraction stays below half a unit: it rounds to 0.
    if (shift < 128) {
        digits = static_cast<std::uint64_t>(scaled >> shift);
        // Ties go to the even last digit: 0.125 with two decimals gives 12 and a rest of exactly
        // half, so 0.12 is printed. With no decimals, digits is 0 and the whole part decides: 2.5
        // prints 2, 3.5 prints 4.
        const u128 rest = scaled - (static_cast<u128>(digits) << shift);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        const bool last_odd = Decimals > 0 ? (digits & 1) != 0 : (whole & 1) != 0;
        digits += static_cast<std::uint64_t>((rest > half) | ((rest == half) & last_odd));
    }
    // Rounding can fill the decimals: 9.996 with two gives 100, equal to scale, so the output
    // becomes 10.00.
    const bool carry = digits == scale;
    whole += carry;
    digits = carry ? 0 : digits;
    *out = '-';  // kept only for negative values
    out += negative;
    if (whole < 10) {
        *out++ = static_cast<char>('0' + whole);
    } else if (whole < 100) {
        std::memcpy(out, digit_pairs + 2 * whole, 2);
        out += 2;
    } else {
        out = std::to_chars(out, out + 20, whole).ptr;
    }
    if constexpr (Decimals > 0) {
        *out++ = '.';
        out = write_padded<Decimals>(out, digits);
    }
    return out;
}

char* write_literal(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

using ExactWriter = char* (*)(char*, bool, std::uint64_t, unsigned);
constexpr ExactWriter exact_writers[max_fast_decimals + 1] = {
    write_exact<0>, write_exact<1>, write_exact<2>, write_exact<3>, write_exact<4>,
    write_exact<5>, write_exact<6>, write_exact<7>, write_exact<8>, write_exact<9>};

}  // namespace

char* write_fixed(char* out, double value, int decimals) {
    if (std::isnan(value)) {
        return write_literal(out, "nan");  // Python drops the sign of a NaN
    }
    if (std::isinf(value)) {
        return write_literal(out, value < 0 ? "-inf" : "inf");
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    // Zero and subnormals have no implicit leading bit and use this fixed exponent. Normal values
    // get the bit added below: 1.0 has biased 1023, hence exponent -52.
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
    }

    if (exponent >= 0 || decimals > max_fast_decimals) {
        // Whole numbers beyond 2^53 and long fractions: the library's exact path.
        return std::to_chars(out, out + fixed_capacity, value, std::chars_format::fixed, decimals)
            .ptr;
    }

    return exact_writers[decimals](out, negative, mantissa, static_cast<unsigned>(-exponent));
}

}  // namespace tarvik::exporter
