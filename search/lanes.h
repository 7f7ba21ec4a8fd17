// The vector operations that the narrower widths' searches are written in:
// one template of a search serves SSE2 and AVX2 blocks. Each width's file
// is compiled for that width (AVX2's with -mavx2), so that these inline.
#pragma once

#include "search/block_scan.h"

#include <cstdint>
#include <immintrin.h>

namespace td {

namespace {

struct Sse2Lanes {
    using V = __m128i;
    static constexpr int parts = 4; // vectors in a block of 64 bytes
    static V load(const unsigned char *at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    }
    static V set1(unsigned char value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static V none() { return _mm_setzero_si128(); }
    static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static V either(V a, V b) { return _mm_or_si128(a, b); }
    static V both(V a, V b) { return _mm_and_si128(a, b); }
    static V least(V a, V b) { return _mm_min_epu8(a, b); }
    static V minus(V a, V b) { return _mm_sub_epi8(a, b); }
    static V plus(V a, V b) { return _mm_add_epi8(a, b); }
    // A byte's bit set where it is less than b's, signed.
    static V lessSigned(V a, V b) { return _mm_cmpgt_epi8(b, a); }
    // One bit a byte, at the vector's place k in the block.
    static blockscan::Mask bits(V v, int k) {
        return blockscan::Mask{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << (16 * k);
    }
};

#if defined(__AVX2__)
struct Avx2Lanes {
    using V = __m256i;
    static constexpr int parts = 2;
    static V load(const unsigned char *at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    }
    static V set1(unsigned char value) { return _mm256_set1_epi8(static_cast<char>(value)); }
    static V none() { return _mm256_setzero_si256(); }
    static V eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    static V either(V a, V b) { return _mm256_or_si256(a, b); }
    static V both(V a, V b) { return _mm256_and_si256(a, b); }
    static V least(V a, V b) { return _mm256_min_epu8(a, b); }
    static V minus(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V plus(V a, V b) { return _mm256_add_epi8(a, b); }
    static V lessSigned(V a, V b) { return _mm256_cmpgt_epi8(b, a); }
    static blockscan::Mask bits(V v, int k) {
        return blockscan::Mask{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << (32 * k);
    }
};
#endif

} // namespace

} // namespace td
