// Which of 64 consecutive one-byte characters are whitespace, as one bit each
// (bit i for byte i).  Knowing every field boundary of a block up front lets
// the fields be converted independently of one another instead of one after
// the other.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::potgrid {

// str.isspace() for each of the 256 one-byte characters.
using ByteSpaceTable = std::array<bool, 256>;

inline std::uint64_t blank_mask_exact(const unsigned char* p, const ByteSpaceTable& space) {
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        mask |= std::uint64_t{space[p[i]]} << i;
    }
    return mask;
}

inline std::uint64_t blank_mask(const unsigned char* p, const ByteSpaceTable& space) {
#if defined(__SSE2__)
    // Blanks and line feeds are found sixteen at a time; a block holding any
    // other control character or a byte above 0x7F is classified byte by byte.
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i line_feed = _mm_set1_epi8('\n');
    std::uint64_t mask = 0;
    int unusual = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i feed = _mm_cmpeq_epi8(v, line_feed);
        __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(v, blank), feed);
        // Signed comparison: bytes from 0x80 up count as negative, hence below ' '.
        __m128i low = _mm_andnot_si128(feed, _mm_cmplt_epi8(v, blank));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(separator))} << (16 * i);
        unusual |= _mm_movemask_epi8(low);
    }
    return unusual ? blank_mask_exact(p, space) : mask;
#else
    return blank_mask_exact(p, space);
#endif
}

}  // namespace tarvik::potgrid
