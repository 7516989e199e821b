// Whole lines of fixed-width slots read four slots per 512-bit register
// (AVX-512 with byte permutes), for processors that have it.  Lines are taken
// in blocks that hold a multiple of four slots (two lines of six), so every
// register is full.  One 64-byte load holds four neighbouring slots; a byte
// permute lays the sixteen bytes from each slot's start into one 128-bit lane,
// and from there the work is that of LinesAvx2, on twice as many slots, with
// comparison masks in place of the byte masks.  The conversion takes eight
// values at a time.
#pragma once

#include "grid_values.hpp"
#include "slot_lanes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>

#if TARVIK_WIDE_LINES

namespace tarvik::potgrid {

#define TARVIK_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

class LinesAvx512 {
public:
    static bool available() {
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512vbmi");
    }

    LinesAvx512(const SlotLanes& lanes, std::size_t per_line)
        : lanes_(lanes),
          per_line_(per_line),
          width_(lanes.width),
          // A block holds a multiple of four slots, so every register is
          // full; four slots of it span at most 3 * 15 + 3 + 16 bytes.
          block_(per_line, lanes.width, 4 / std::gcd<std::size_t>(per_line, 4)),
          line_(per_line, lanes.width, 1) {
        for (unsigned i = 0; i < 64; ++i) {
            fixed_ |= std::uint64_t{lanes.fixed[i % 16] != 0} << i;
            digits_ |= std::uint64_t{lanes.digits[i % 16] != 0} << i;
        }
        required_ = fixed_ | digits_;
    }

    // Reads whole lines of per_line slots from `p`, a line start, while they
    // fit and the text reaches far enough; returns the start of the first
    // line it leaves.  Blocks go first; where one does not fit (a column's
    // short last line among them), single lines go on up to the line that
    // does not.
    TARVIK_AVX512 const unsigned char* read(const unsigned char* p, const unsigned char* end,
                                            GridValues& values) {
        const Constants c = constants();
        std::size_t staged = 0;
        p = read_blocks(c, block_, p, end, staged, values);
        p = read_blocks(c, line_, p, end, staged, values);
        convert(staged, values);
        return p;
    }

private:
    struct Constants {
        __m512i either, other, zero_char, nine, gather, signs, digit_weights, pair_weights,
            join_weights, exponent_lane, sign_lane, offset, highest, lowest;
    };

    // Where the four slots of each register start in a block of `lines`
    // lines, and the permutes that lay them into lanes; a last register that
    // the block does not fill repeats its last slot.
    struct Blocks {
        Blocks(std::size_t per_line, std::size_t width, std::size_t lines_per_block)
            : lines(lines_per_block),
              line(per_line * width + 1),
              slots(lines_per_block * per_line),
              groups((slots + 3) / 4) {
            auto start = [&](std::size_t slot) {
                return slot / per_line * line + slot % per_line * width;
            };
            for (std::size_t g = 0; g < groups; ++g) {
                starts[g] = start(4 * g);
                for (unsigned lane = 0; lane < 4; ++lane) {
                    const std::size_t from = start(std::min(4 * g + lane, slots - 1)) - starts[g];
                    for (unsigned i = 0; i < 16; ++i) {
                        permutes[g][16 * lane + i] = static_cast<unsigned char>(from + i);
                    }
                }
            }
        }

        std::size_t lines, line, slots, groups;
        // A block holds at most four lines of sixteen slots.
        std::size_t starts[16] = {};
        unsigned char permutes[16][64] = {};
    };

    TARVIK_AVX512 const unsigned char* read_blocks(const Constants& c, const Blocks& b,
                                                   const unsigned char* p, const unsigned char* end,
                                                   std::size_t& staged, GridValues& values) {
        // The last register's 64-byte load starts at most at the block's last slot.
        while (static_cast<std::size_t>(end - p) >= b.lines * b.line + 64) {
            if (staged + 4 * b.groups > SlotLanes::batch) {
                convert(staged, values);
                staged = 0;
            }
            // The block's failures gathered first, so that it ends in one branch.
            std::uint64_t wrong = 0;
            for (std::size_t k = 1; k <= b.lines; ++k) {
                wrong |= p[k * b.line - 1] != '\n';
            }
            for (std::size_t g = 0; g < b.groups; ++g) {
                wrong |= group(c, p + b.starts[g], b.permutes[g], &parts_[staged + 4 * g]);
            }
            if (wrong) {
                break;
            }
            staged += b.slots;
            p += b.lines * b.line;
        }
        return p;
    }

    TARVIK_AVX512 Constants constants() const {
        constexpr int top = std::numeric_limits<std::int32_t>::max();
        constexpr int bottom = std::numeric_limits<std::int32_t>::min();
        constexpr int last = 2 * small_exponent;
        const int offset = lanes_.offset;
#define TARVIK_LANE(bytes) \
    _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)))
        const Constants c = {
            TARVIK_LANE(lanes_.either),
            TARVIK_LANE(lanes_.other),
            _mm512_set1_epi8('0'),
            _mm512_set1_epi8(9),
            TARVIK_LANE(lanes_.gather),
            TARVIK_LANE(lanes_.signs),
            _mm512_set1_epi16(0x010A),      // bytes 10, 1
            _mm512_set1_epi32(0x00010064),  // words 100, 1
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi16(10000, 1, 1, 0, 0, 0, 0, 0)),
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi32(0, -1, 0, 0)),
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi32(0, 0, -1, 0)),
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi32(0, offset, 0, 0)),
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi32(top, last, top, top)),
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi32(bottom, 0, bottom, bottom))};
#undef TARVIK_LANE
        return c;
    }

    // Stores the parts of the four slots of group `g` at `at` (see
    // SlotLanes); returns what does not fit: the bytes that do not, and an
    // exponent beyond the exact powers of ten.
    TARVIK_AVX512 std::uint64_t group(const Constants& c, const unsigned char* at,
                                      const unsigned char* permute, SlotParts* out) const {
        const __m512i v = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_loadu_si512(permute),
                                                        _mm512_loadu_si512(at));
        const __m512i t = _mm512_sub_epi8(v, c.zero_char);
        const __mmask64 same =
            _mm512_cmpeq_epi8_mask(v, c.either) | _mm512_cmpeq_epi8_mask(v, c.other);
        const __mmask64 digit = _mm512_cmple_epu8_mask(t, c.nine);
        const std::uint64_t fitting =
            (_cvtmask64_u64(same) & fixed_) | (_cvtmask64_u64(digit) & digits_);
        const __m512i twos =
            _mm512_maddubs_epi16(_mm512_shuffle_epi8(t, c.gather), c.digit_weights);
        const __m512i fours = _mm512_madd_epi16(twos, c.pair_weights);
        __m512i parts = _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), c.join_weights);
        const __m512i minus = _mm512_shuffle_epi8(
            _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-'))), c.signs);
        const __m512i exponent_minus = _mm512_and_si512(minus, c.exponent_lane);
        parts = _mm512_sub_epi32(_mm512_xor_si512(parts, exponent_minus), exponent_minus);
        parts = _mm512_add_epi32(parts, c.offset);
        parts = _mm512_or_si512(parts, _mm512_and_si512(minus, c.sign_lane));
        const __mmask16 beyond =
            _mm512_cmpgt_epi32_mask(parts, c.highest) | _mm512_cmpgt_epi32_mask(c.lowest, parts);
        _mm512_storeu_si512(out, parts);
        return (fitting ^ required_) | _cvtmask16_u32(beyond);
    }

    // Converts the first `n` staged parts and appends them.
    TARVIK_AVX512 void convert(std::size_t n, GridValues& values) {
        const __m512i mantissa_at =
            _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512i power_at = _mm512_add_epi32(mantissa_at, _mm512_set1_epi32(1));
        const __m512i sign_at = _mm512_add_epi32(mantissa_at, _mm512_set1_epi32(2));
        const __m512i dropped = _mm512_set1_epi64((std::int64_t{1} << 29) - 1);
        const __m512i near_half = _mm512_set1_epi64((std::int64_t{1} << 28) - 8);
        const __m512i coarse = _mm512_set1_epi64(~std::int64_t{15});
        const __m256i sign_bit = _mm256_set1_epi32(static_cast<int>(0x80000000u));
        const __m256i table_mask =
            _mm256_set1_epi32(static_cast<int>(nearest_powers_of_ten.size() - 1));
        ConvertedValues<8> converted(values, n);
        for (std::size_t k = 0; k < n; k += 8) {
            float* to = converted.at(k);
            const __m512i a = _mm512_loadu_si512(&parts_[k]);
            const __m512i b = _mm512_loadu_si512(&parts_[k + 4]);
            const __m256i mantissas = _mm512_maskz_extracti64x4_epi64(
                0xF, _mm512_permutex2var_epi32(a, mantissa_at, b), 0);
            const __m256i powers_at = _mm256_and_si256(
                _mm512_maskz_extracti64x4_epi64(0xF, _mm512_permutex2var_epi32(a, power_at, b), 0),
                table_mask);
            const __m256i signs =
                _mm512_maskz_extracti64x4_epi64(0xF, _mm512_permutex2var_epi32(a, sign_at, b), 0);
            const __m512d q =
                _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, mantissas),
                              _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, powers_at,
                                                       nearest_powers_of_ten.data(), 8));
            const __mmask8 near = _mm512_cmpeq_epi64_mask(
                _mm512_and_si512(
                    _mm512_sub_epi64(_mm512_and_si512(_mm512_castpd_si512(q), dropped), near_half),
                    coarse),
                _mm512_setzero_si512());
            const __m256 f = _mm512_maskz_cvtpd_ps(0xFF, q);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to),
                _mm256_or_si256(_mm256_castps_si256(f), _mm256_and_si256(signs, sign_bit)));
            converted.written(k, to, near != 0, parts_);
        }
        converted.finish();
    }

    SlotLanes lanes_;
    std::size_t per_line_;
    std::size_t width_;
    std::uint64_t fixed_ = 0;
    std::uint64_t digits_ = 0;
    std::uint64_t required_ = 0;
    Blocks block_;
    Blocks line_;
    // Room for a batch and eight at a time.
    SlotParts parts_[SlotLanes::batch + 8] = {};
};

#undef TARVIK_AVX512

}  // namespace tarvik::potgrid

#endif
