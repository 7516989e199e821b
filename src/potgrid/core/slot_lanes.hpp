// What the readers of several fixed-width slots at once share: the sixteen
// bytes from a slot's start as one 128-bit lane sees them, and the staged
// parts of a value on their way to float32.
#pragma once

#include "fixed_width_slot.hpp"
#include "grid_values.hpp"
#include "plain_decimal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVIK_WIDE_LINES 1
#include <immintrin.h>
#endif

namespace tarvik::potgrid {

// A value taken apart: mantissa, index of its power of ten in
// nearest_powers_of_ten, sign mask (0 or -1), 0.
using SlotParts = std::array<std::int32_t, 4>;

struct SlotLanes {
    // Values staged before they are converted.
    static constexpr std::size_t batch = 256;

    explicit SlotLanes(const detail::Slot::Shape& shape) : width(shape.width) {
        for (unsigned i = 0; i < 16; ++i) {
            either[i] = shape.either[i];
            other[i] = shape.other[i];
            fixed[i] = shape.fixed >> i & 1 ? 0xFF : 0;
            digits[i] = shape.digits >> i & 1 ? 0xFF : 0;
            gather[i] = signs[i] = 0x80;  // a set top bit makes a shuffle write zero
        }
        required = shape.fixed | shape.digits;
        for (unsigned k = 0; k < shape.mantissa_digits; ++k) {
            gather[8 - shape.mantissa_digits + k] = shape.mantissa[k];
        }
        for (unsigned k = 0; k < shape.exponent_digits; ++k) {
            gather[12 - shape.exponent_digits + k] = shape.exponent[k];
        }
        for (unsigned k = 0; k < 4; ++k) {
            signs[4 + k] = static_cast<unsigned char>(shape.exponent_sign_at);
            signs[8 + k] = static_cast<unsigned char>(shape.sign_at);
        }
        offset = static_cast<std::int32_t>(small_exponent - shape.fraction);
    }

    // The float32 of staged parts by small_decimal_float, for the few values
    // whose fast product lies near a tie.
    static float exact(const SlotParts& parts) {
        PlainDecimal d;
        d.mantissa = static_cast<std::uint64_t>(parts[0]);
        d.exponent = parts[1] - small_exponent;
        d.negative = parts[2] != 0;
        return small_decimal_float(d);
    }

    unsigned width;
    // A byte fits when it equals its `either` or `other` byte (where `fixed`
    // is set) or is a digit (where `digits` is); `required` has a bit for each.
    unsigned char either[16];
    unsigned char other[16];
    unsigned char fixed[16];
    unsigned char digits[16];
    std::uint32_t required;
    // Shuffle to mantissa digits right-aligned in bytes 0..7 and exponent
    // digits in 8..11, and to the exponent's minus in 32-bit lane 1 and the
    // value's in lane 2.
    unsigned char gather[16];
    unsigned char signs[16];
    std::int32_t offset;  // to the exponent: the index of its power of ten
};

// Where converted values go, `width` at a time: straight into the grid when
// all `n` are kept, else through a spare buffer; a last group that would run
// past `n` is written to a small tail first.
template <std::size_t width>
class ConvertedValues {
public:
    ConvertedValues(GridValues& values, std::size_t n)
        : values_(values), n_(n), room_(values.room(n)), out_(room_ ? room_ : spare_) {}

    // Where the `width` values from number `k` on are written.
    float* at(std::size_t k) { return k + width <= n_ ? out_ + k : tail_; }

    // After the values from `k` went to `to`: those near a float32 tie made
    // again from their `parts` (when `near`), and a tail moved into place.
    void written(std::size_t k, float* to, bool near, const SlotParts* parts) {
        if (near) [[unlikely]] {
            for (std::size_t i = 0; i < std::min(width, n_ - k); ++i) {
                to[i] = SlotLanes::exact(parts[k + i]);
            }
        }
        if (to == tail_) {
            std::copy(tail_, tail_ + (n_ - k), out_ + k);
        }
    }

    // Makes the `n` values part of the grid.
    void finish() {
        if (room_) {
            values_.added(n_);
        } else {
            values_.append_floats(spare_, n_);
        }
    }

private:
    GridValues& values_;
    std::size_t n_;
    float* room_;
    alignas(32) float spare_[SlotLanes::batch + width];
    float* out_;
    float tail_[width];
};

}  // namespace tarvik::potgrid
