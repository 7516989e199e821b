// Whole lines of fixed-width slots read two slots per 256-bit register
// (AVX2), for processors that have it.  Each half of a register holds the
// sixteen bytes from one slot's start, so one set of constants checks both
// slots and gathers their digits, which byte shuffles and multiply-adds turn
// into the mantissa and the exponent.  The conversion then takes four values
// at a time the way small_decimal_float takes one.
#pragma once

#include "grid_values.hpp"
#include "slot_lanes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#if TARVIK_WIDE_LINES

namespace tarvik::potgrid {

class LinesAvx2 {
public:
    static bool available() { return __builtin_cpu_supports("avx2"); }

    LinesAvx2(const SlotLanes& lanes, std::size_t per_line)
        : lanes_(lanes), per_line_(per_line), width_(lanes.width) {
        required_ = lanes.required | lanes.required << 16;
        // An odd last slot fills both halves of its register.
        for (std::size_t k = 0; 2 * k < per_line; ++k) {
            pair_starts_[k][0] = 2 * k * width_;
            pair_starts_[k][1] = std::min(2 * k + 1, per_line - 1) * width_;
        }
    }

    // Reads whole lines of per_line slots from `p`, a line start, while they
    // fit and the text reaches far enough; returns the start of the first
    // line it leaves.
    __attribute__((target("avx2"))) const unsigned char* read(const unsigned char* p,
                                                              const unsigned char* end,
                                                              GridValues& values) {
        const std::size_t line = per_line_ * width_ + 1;
        const std::size_t pairs = (per_line_ + 1) / 2;
        constexpr int top = std::numeric_limits<std::int32_t>::max();
        constexpr int bottom = std::numeric_limits<std::int32_t>::min();
        constexpr int last = 2 * small_exponent;
        const int offset = lanes_.offset;
#define TARVIK_LANES(bytes) \
    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)))
        const Constants c = {
            TARVIK_LANES(lanes_.either), TARVIK_LANES(lanes_.other), TARVIK_LANES(lanes_.fixed),
            TARVIK_LANES(lanes_.digits), _mm256_set1_epi8('0'), _mm256_set1_epi8(9),
            TARVIK_LANES(lanes_.gather), TARVIK_LANES(lanes_.signs),
            _mm256_set1_epi16(0x010A),      // bytes 10, 1
            _mm256_set1_epi32(0x00010064),  // words 100, 1
            _mm256_setr_epi16(10000, 1, 1, 0, 0, 0, 0, 0, 10000, 1, 1, 0, 0, 0, 0, 0),
            _mm256_set1_epi32(1), _mm256_setr_epi32(0, 0, -1, 0, 0, 0, -1, 0),
            _mm256_setr_epi32(0, offset, 0, 0, 0, offset, 0, 0),
            // Bounds for the power's index; no other part can pass them.
            _mm256_setr_epi32(top, last, top, top, top, last, top, top),
            _mm256_setr_epi32(bottom, 0, bottom, bottom, bottom, 0, bottom, bottom)};
#undef TARVIK_LANES
        std::size_t staged = 0;
        while (static_cast<std::size_t>(end - p) >= line + fixed_width_reach) {
            if (staged + 2 * pairs > SlotLanes::batch) {
                convert(staged, values);
                staged = 0;
            }
            // The line's failures gathered first, so that it ends in one branch.
            std::uint32_t wrong = p[line - 1] != '\n';
            __m256i beyond = _mm256_setzero_si256();
            for (std::size_t k = 0; k < pairs; ++k) {
                wrong |= pair(c, p + pair_starts_[k][0], p + pair_starts_[k][1],
                              &parts_[staged + 2 * k], beyond);
            }
            if (wrong || !_mm256_testz_si256(beyond, beyond)) {
                break;
            }
            staged += per_line_;
            p += line;
        }
        convert(staged, values);
        return p;
    }

private:
    struct Constants {
        __m256i either, other, fixed, digits, zero_char, nine, gather, signs, digit_weights,
            pair_weights, join_weights, one, sign_lane, offset, highest, lowest;
    };

    // Stores the parts of the slots at `a` and `b` (mantissa, index of the
    // power of ten, sign mask, 0) at `out` and out + 1.  Returns the bytes
    // that do not fit, and marks an exponent beyond the exact powers of ten
    // in `beyond`.
    __attribute__((target("avx2"))) std::uint32_t pair(const Constants& c, const unsigned char* a,
                                                       const unsigned char* b, SlotParts* out,
                                                       __m256i& beyond) const {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b),
                                              reinterpret_cast<const __m128i*>(a));
        const __m256i same =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, c.either), _mm256_cmpeq_epi8(v, c.other));
        const __m256i t = _mm256_sub_epi8(v, c.zero_char);
        const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(t, c.nine), t);
        const auto fitting = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_and_si256(same, c.fixed), _mm256_and_si256(digit, c.digits))));
        // Digits to numbers: pairs, then fours, then the mantissa's two fours.
        const __m256i digits = _mm256_shuffle_epi8(t, c.gather);
        const __m256i twos = _mm256_maddubs_epi16(digits, c.digit_weights);
        const __m256i fours = _mm256_madd_epi16(twos, c.pair_weights);
        const __m256i packed = _mm256_packus_epi32(fours, fours);
        __m256i parts = _mm256_madd_epi16(packed, c.join_weights);
        const __m256i minus =
            _mm256_shuffle_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')), c.signs);
        parts = _mm256_sign_epi32(parts, _mm256_or_si256(minus, c.one));
        parts = _mm256_add_epi32(parts, c.offset);
        parts = _mm256_or_si256(parts, _mm256_and_si256(minus, c.sign_lane));
        beyond = _mm256_or_si256(beyond, _mm256_or_si256(_mm256_cmpgt_epi32(parts, c.highest),
                                                         _mm256_cmpgt_epi32(c.lowest, parts)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), parts);
        return fitting ^ required_;
    }

    // Converts the first `n` staged parts and appends them.
    __attribute__((target("avx2"))) void convert(std::size_t n, GridValues& values) {
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const __m256i dropped = _mm256_set1_epi64x((std::int64_t{1} << 29) - 1);
        const __m256i near_half = _mm256_set1_epi64x((std::int64_t{1} << 28) - 8);
        const __m256i coarse = _mm256_set1_epi64x(~std::int64_t{15});
        const __m128i sign_bit = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        ConvertedValues<4> converted(values, n);
        for (std::size_t k = 0; k < n; k += 4) {
            float* to = converted.at(k);
            const __m256i first = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&parts_[k])), order);
            const __m256i second = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&parts_[k + 2])), order);
            const __m256i mantissas_signs = _mm256_unpacklo_epi64(first, second);
            const __m128i powers_at =
                _mm_and_si128(_mm256_castsi256_si128(_mm256_unpackhi_epi64(first, second)),
                              _mm_set1_epi32(static_cast<int>(nearest_powers_of_ten.size() - 1)));
            const __m256d q = _mm256_mul_pd(
                _mm256_cvtepi32_pd(_mm256_castsi256_si128(mantissas_signs)),
                _mm256_mask_i32gather_pd(_mm256_setzero_pd(), nearest_powers_of_ten.data(),
                                         powers_at, all, 8));
            const __m256i low = _mm256_and_si256(_mm256_castpd_si256(q), dropped);
            const __m256i near = _mm256_cmpeq_epi64(
                _mm256_and_si256(_mm256_sub_epi64(low, near_half), coarse), _mm256_setzero_si256());
            const __m128 f = _mm256_cvtpd_ps(q);
            const __m128i sign =
                _mm_and_si128(_mm256_extracti128_si256(mantissas_signs, 1), sign_bit);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                             _mm_or_si128(_mm_castps_si128(f), sign));
            converted.written(k, to, !_mm256_testz_si256(near, near), parts_);
        }
        converted.finish();
    }

    SlotLanes lanes_;
    std::size_t per_line_;
    std::size_t width_;
    std::uint32_t required_ = 0;
    std::size_t pair_starts_[8][2] = {};  // a line holds at most sixteen slots
    // Room for a batch, a last line's odd slot, and four at a time.
    SlotParts parts_[SlotLanes::batch + 4] = {};
};

}  // namespace tarvik::potgrid

#endif
