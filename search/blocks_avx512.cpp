// The folded number search's form for AVX-512 blocks. This file alone is
// compiled for AVX-512; it is called only where the processor has it.
#include "search/number_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace td {

namespace {

// As NarrowNumber, with the bits of a block taken at once.
template <int chained> struct WideNumber {
    static constexpr bool twoAtOnce = false;
    static constexpr std::size_t reach = numberSpan - 1;
    const NumberNeedle *needle;       // the needle searched for
    const char *to;                   // the range's end
    __m512i digit[chainedDigits + 1]; // the chained digits, each in every place
    __m512i low;                      // the least of the bytes kept
    NumberChain<chained> chain;       // carried from block to block

    WideNumber(const NumberNeedle &n, const char *end)
        : needle(&n), to(end), low(_mm512_set1_epi8(-1)), chain{} {
        for (int k = 0; k <= chainedDigits; ++k)
            digit[k] = _mm512_set1_epi8(static_cast<char>(k < n.digits ? n.digit[k] : 0));
    }

    inline __attribute__((always_inline)) Mask found(const unsigned char *at, const char *text,
                                                     bool keepLeast, bool orZero) {
        const __m512i here = _mm512_loadu_si512(at);
        const __m512i back = _mm512_loadu_si512(at - 1);
        const __mmask64 afterLead =
            _mm512_cmpeq_epi8_mask(back, _mm512_set1_epi8(static_cast<char>(fullWidthLead)));
        const __m512i read =
            _mm512_mask_sub_epi8(here, afterLead, here, _mm512_set1_epi8(trailToAscii));
        Mask digits[chainedDigits + 1] = {};
        for (int j = 0; j < chainedDigits; ++j)
            if (j < chained) digits[j] = _mm512_cmpeq_epi8_mask(read, digit[j]);
        if (needle->digits > chained)
            digits[chained] = _mm512_cmpeq_epi8_mask(here, digit[chained]);
        const Mask skip =
            _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(hyphen)) |
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(here, _mm512_set1_epi8(skippedFirst)),
                                   _mm512_set1_epi8(skippedLast - skippedFirst));
        if (keepLeast) low = _mm512_min_epu8(low, here);
        const Mask zero = orZero ? _mm512_testn_epi8_mask(here, here) : 0;
        return chain.ends(*needle, digits, skip, text, to) | zero;
    }

    bool zeroSeen() const { return _mm512_testn_epi8_mask(low, low) != 0; }

    void restart() { chain = {}; }
};

} // namespace

const char *avx512Number(const char *from, const char *to, const NumberNeedle &needle,
                         bool orZero) {
    return chainedSearch<WideNumber>(from, to, needle, orZero);
}

} // namespace td

#endif
