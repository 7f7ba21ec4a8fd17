// The intersection of two lists for processors with AVX-512's pairwise
// intersection (VP2INTERSECT): sixteen numbers of each list against all
// sixteen of the other in one instruction. This file alone is compiled for
// it; it is called only where the processor has it.
#include "search/song_lists_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace td {

namespace {

// Sixteen numbers of a list from i on (fewer at its end, the last repeated
// after them), as 32-bit lanes, and which of them are the list's.
struct Block {
    __m512i numbers;
    __mmask16 real;
};

Block blockOf(const std::uint32_t *list, std::size_t count, std::size_t i) {
    const std::size_t left = count - i;
    const auto real = static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1u << left) - 1);
    return {_mm512_mask_loadu_epi32(_mm512_set1_epi32(static_cast<int>(list[count - 1])), real,
                                    list + i),
            real};
}

Block blockOf(const std::uint16_t *list, std::size_t count, std::size_t i) {
    const std::size_t left = count - i;
    const auto real = static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1u << left) - 1);
    const __m256i lows = _mm256_mask_loadu_epi16(
        _mm256_set1_epi16(static_cast<short>(list[count - 1])), real, list + i);
    return {_mm512_maskz_cvtepu16_epi32(0xFFFF, lows), real};
}

// A's numbers that B holds, each high | it; the block whose last number is
// smaller is passed, both when they end alike. A repeated last number is
// never written: only A's own lanes are.
template <class T>
std::size_t meetBlocks(const T *a, std::size_t aCount, const T *b, std::size_t bCount,
                       std::uint32_t high, std::uint32_t *out) {
    std::size_t i = 0, j = 0, n = 0;
    while (i < aCount && j < bCount) {
        const Block x = blockOf(a, aCount, i);
        const Block y = blockOf(b, bCount, j);
        __mmask16 inA = 0, inB = 0;
        _mm512_2intersect_epi32(x.numbers, y.numbers, &inA, &inB);
        for (unsigned found = inA & x.real; found != 0; found &= found - 1)
            out[n++] = high | a[i + static_cast<std::size_t>(__builtin_ctz(found))];
        const T lastA = a[std::min(i + 15, aCount - 1)], lastB = b[std::min(j + 15, bCount - 1)];
        i += lastA <= lastB ? 16 : 0;
        j += lastB <= lastA ? 16 : 0;
    }
    return n;
}

} // namespace

std::size_t pairwiseLists(const std::uint32_t *a, std::size_t aCount, const std::uint32_t *b,
                          std::size_t bCount, std::uint32_t *out) {
    return meetBlocks(a, aCount, b, bCount, 0, out);
}

std::size_t pairwiseLows(const std::uint16_t *a, std::size_t aCount, const std::uint16_t *b,
                         std::size_t bCount, std::uint32_t high, std::uint32_t *out) {
    return meetBlocks(a, aCount, b, bCount, high, out);
}

} // namespace td

#endif
