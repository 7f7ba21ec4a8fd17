// Byte classes as ranges, and the compares that test 16 bytes against them
// at once: shared by the reading's Shift-JIS scan and the checker's columns.
#pragma once

#include <algorithm>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tdread {

struct ByteRange {
    unsigned char low, high;
};

template <std::size_t n> constexpr bool inRanges(unsigned char b, const ByteRange (&ranges)[n]) {
    return std::any_of(ranges, ranges + n, [b](ByteRange r) { return b >= r.low && b <= r.high; });
}

#if defined(__SSE2__)
// 16 bytes: 0xFF for a byte that lies in [low, high], else 0. A range of one
// byte, or one that starts at 0 or ends at 0xFF, takes fewer steps.
inline __m128i inRangeV(__m128i x, unsigned char low, unsigned char high) {
    if (low == high) return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(low)));
    if (low == 0) return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(high))), x);
    if (high == 0xFF)
        return _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(low))), x);
    const __m128i shifted = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(low)));
    const __m128i over = _mm_subs_epu8(shifted, _mm_set1_epi8(static_cast<char>(high - low)));
    return _mm_cmpeq_epi8(over, _mm_setzero_si128());
}
// 0xFF for a byte in any of the ranges.
template <std::size_t n> inline __m128i inRangesV(__m128i x, const ByteRange (&ranges)[n]) {
    __m128i in = _mm_setzero_si128();
    for (const ByteRange &r : ranges)
        in = _mm_or_si128(in, inRangeV(x, r.low, r.high));
    return in;
}
// The same as one bit a byte.
inline unsigned bitsOf(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#endif

} // namespace tdread
