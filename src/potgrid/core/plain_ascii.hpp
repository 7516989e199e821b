// Whether bytes of a file are the text a UTF-8 text wrapper with universal
// newlines would hand over unchanged: ASCII without a carriage return.
#pragma once

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVIK_PLAIN_ASCII_AVX2 1
#endif

namespace tarvik::potgrid {

namespace detail {

// ORs all the bytes together, so a top bit set in one byte survives to the end: 0x41 | 0xC3 is
// 0xC3, which fails the test below 0x80. Empty input passes.
inline bool plain_ascii_bytewise(const unsigned char* p, std::size_t n) {
    unsigned char seen = 0;
    bool carriage_return = false;
    for (std::size_t i = 0; i < n; ++i) {
        seen |= p[i];
        carriage_return |= p[i] == '\r';
    }
    return seen < 0x80 && !carriage_return;
}

#if TARVIK_PLAIN_ASCII_AVX2
__attribute__((target("avx2"))) inline bool plain_ascii_avx2(const unsigned char* p,
                                                             std::size_t n) {
    __m256i high = _mm256_setzero_si256();
    __m256i returns = _mm256_setzero_si256();
    const __m256i cr = _mm256_set1_epi8('\r');
    std::size_t i = 0;
    // Stops while fewer than 32 bytes remain, so no load reads past p + n.
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        high = _mm256_or_si256(high, v);
        returns = _mm256_or_si256(returns, _mm256_cmpeq_epi8(v, cr));
    }
    // A match in `returns` is 0xFF, so one mask of top bits catches both non-ASCII bytes and
    // carriage returns. The tail goes bytewise: for n = 70, bytes 64 to 69.
    return _mm256_movemask_epi8(_mm256_or_si256(high, returns)) == 0 &&
           plain_ascii_bytewise(p + i, n - i);
}
#endif

}  // namespace detail

inline bool plain_ascii(const unsigned char* p, std::size_t n) {
#if TARVIK_PLAIN_ASCII_AVX2
    // Asked once, on the first call; AVX2 instructions would fault on a processor without them.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        return detail::plain_ascii_avx2(p, n);
    }
#endif
    return detail::plain_ascii_bytewise(p, n);
}

}  // namespace tarvik::potgrid
