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
// 16 bytes: 0xFF for a byte that lies in [low, high], else 0. Moved by
// 0x80 - low, the range's bytes are the signed ones from -128 up, so that one
// signed compare finds them.
inline __m128i inRangeV(__m128i x, unsigned char low, unsigned char high) {
    if (low == 0 && high == 0xFF) return _mm_cmpeq_epi8(x, x);
    if (low == high) return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(low)));
    const __m128i moved = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - low)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + (high - low) + 1)));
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
