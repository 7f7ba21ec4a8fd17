// The folded number search's pieces that its forms for every block width
// share: the chain of the digits through the hyphens between them, and the
// search over any vectors (Lanes) for the narrower widths. Each width's
// form is built in a file of its own, compiled for that width.
#pragma once

#include "search/block_scan.h"
#include "search/number_search.h"

#include <cstddef>

namespace td {

// The search on SSE2, AVX2 and AVX-512 blocks, each in its own file.
const char *sse2Number(const char *from, const char *to, const NumberNeedle &needle, bool orZero);
const char *avx2Number(const char *from, const char *to, const NumberNeedle &needle, bool orZero);
const char *avx512Number(const char *from, const char *to, const NumberNeedle &needle, bool orZero);

namespace {

using blockscan::Mask;

// The bytes as the blocks take them. A full-width digit is its lead 82h
// and a trail of 4Fh + the digit's value; any byte after 82h is read less
// 1Fh, so such a trail reads as the ASCII digit, and the lead is skipped like
// a hyphen. The hyphens' bytes are 2Dh (-) and 81h 7Ch (－); 7Ch to 82h are
// all skipped, which only adds candidates. In a number no ASCII digit
// follows 82h (foldsAsTaken holds the table to it), so reading every byte
// after it so loses none.
constexpr unsigned char fullWidthLead = 0x82;
constexpr unsigned char fullWidthZero = 0x4F;      // the trail of ０
constexpr unsigned char trailToAscii = 0x4F - '0'; // taken from such a trail
constexpr unsigned char hyphen = '-';
constexpr unsigned char skippedFirst = 0x7C, skippedLast = 0x82;

inline bool skipped(unsigned char c) {
    return c == hyphen || (c >= skippedFirst && c <= skippedLast);
}

// Whether the needle's digits from k on follow at at, within to, as the
// blocks take them. Inline, though only candidates come here: a call in the
// block loop would cost the registers that its vectors and carries keep.
inline __attribute__((always_inline)) bool
restOfNumber(const NumberNeedle &needle, int k, const unsigned char *at, const unsigned char *to) {
    for (; k < needle.digits; ++k) {
        while (at < to && skipped(*at))
            ++at;
        if (at >= to) return false;
        const unsigned char d = needle.digit[k];
        if (*at != d && !(*at == d + trailToAscii && at[-1] == fullWidthLead)) return false;
        ++at;
    }
    return true;
}

// The digits the blocks chain: any more are compared byte by byte where
// these end. Two leave about one place in ten blocks, and comparing the
// rest there costs less than a third digit's masks and chain in every block.
constexpr int chainedDigits = 2;

// Where the next digit may end, after the digits that end at ends: the
// byte after each, or the one after the skipped bytes (skip) that follow it.
// carry: the block before's part, and on return this block's for the next.
inline Mask nextPlaces(Mask ends, Mask skip, Mask &carry) {
    const Mask after = ends << 1 | carry;
    const Mask started = after & skip; // each at the first byte of its stretch
    const Mask sum = skip + started;   // a carry runs through each stretch to its end
    carry = ends >> 63 | (sum < skip ? 1 : 0);
    return after | (sum ^ skip);
}

// The chain over a block's masks: digit[k] where digit k may end, skip
// where a skipped byte is; the first chained digits (fixed, so that the
// carries stay in registers).
template <int chained> struct NumberChain {
    Mask carry[chainedDigits]; // for each digit after the first: the block before's part

    // digit[chained], when the needle has more digits, is where the next one's
    // ASCII form is: a candidate is compared on only when the byte after it
    // is that or a skipped byte (a hyphen, a full-width digit's lead).
    inline __attribute__((always_inline)) Mask ends(const NumberNeedle &needle, const Mask *digit,
                                                    Mask skip, const char *text, const char *to) {
        Mask found = digit[0];
        for (int k = 1; k < chained; ++k)
            found = digit[k] & nextPlaces(found, skip, carry[k]);
        if (needle.digits <= chainedDigits) return found;
        found &= (digit[chained] | skip) >> 1 | Mask{1} << 63;
        Mask whole = 0;
        for (Mask m = found; m; m &= m - 1) {
            const int e = __builtin_ctzll(m);
            if (restOfNumber(needle, chainedDigits,
                             reinterpret_cast<const unsigned char *>(text) + e + 1,
                             reinterpret_cast<const unsigned char *>(to)))
                whole |= Mask{1} << e;
        }
        return whole;
    }
};

// The search at a narrower width, for blockscan::scanBlocks.
template <typename Lanes, int chained> struct NarrowNumber {
    using V = typename Lanes::V;
    static constexpr bool twoAtOnce = false;             // whole blocks two at a time
    static constexpr std::size_t reach = numberSpan - 1; // a number's first digits
    const NumberNeedle *needle;                          // the needle searched for
    const char *to;                                      // the range's end
    V digit[chainedDigits + 1];                          // the chained digits, each in every place
    V low;                                               // the least of the bytes kept
    NumberChain<chained> chain;                          // carried from block to block

    NarrowNumber(const NumberNeedle &n, const char *end)
        : needle(&n), to(end), low(Lanes::set1(0xFF)), chain{} {
        for (int k = 0; k <= chainedDigits; ++k)
            digit[k] = Lanes::set1(k < n.digits ? n.digit[k] : 0);
    }

    inline __attribute__((always_inline)) Mask found(const unsigned char *at, const char *text,
                                                     bool keepLeast, bool orZero) {
        Mask digits[chainedDigits + 1] = {}, skip = 0, zero = 0;
        const bool more = needle->digits > chained;
        for (int k = 0; k < Lanes::parts; ++k) {
            const int offset = 64 / Lanes::parts * k;
            const V here = Lanes::load(at + offset);
            const V back = Lanes::load(at + offset - 1);
            const V afterLead = Lanes::eq(back, Lanes::set1(fullWidthLead));
            const V read = Lanes::minus(here, Lanes::both(afterLead, Lanes::set1(trailToAscii)));
            for (int j = 0; j < chainedDigits; ++j)
                if (j < chained) digits[j] |= Lanes::bits(Lanes::eq(read, digit[j]), k);
            if (more) digits[chained] |= Lanes::bits(Lanes::eq(here, digit[chained]), k);
            // 7Ch..82h moved to the least signed bytes, -128..-122.
            const V skipped = Lanes::either(
                Lanes::eq(here, Lanes::set1(hyphen)),
                Lanes::lessSigned(Lanes::plus(here, Lanes::set1(0x80 - skippedFirst)),
                                  Lanes::set1(0x80 + skippedLast - skippedFirst + 1)));
            skip |= Lanes::bits(skipped, k);
            if (keepLeast) low = Lanes::least(low, here);
            if (orZero) zero |= Lanes::bits(Lanes::eq(here, Lanes::none()), k);
        }
        return chain.ends(*needle, digits, skip, text, to) | zero;
    }

    bool zeroSeen() const { return Lanes::bits(Lanes::eq(low, Lanes::none()), 0) != 0; }

    void restart() { chain = {}; }
};

// The search of Search<chained> for the needle's chained digits: as many
// as it has, up to chainedDigits.
template <template <int> class Search, int chained = chainedDigits>
inline __attribute__((always_inline)) const char *
chainedSearch(const char *from, const char *to, const NumberNeedle &needle, bool orZero) {
    if constexpr (chained > 1)
        if (needle.digits < chained)
            return chainedSearch<Search, chained - 1>(from, to, needle, orZero);
    return blockscan::scanBlocks(from, to, orZero, Search<chained>(needle, to), orZero);
}

template <typename Lanes> struct NarrowNumberOf {
    template <int chained> using Search = NarrowNumber<Lanes, chained>;
};

template <typename Lanes>
const char *narrowNumber(const char *from, const char *to, const NumberNeedle &needle,
                         bool orZero) {
    return chainedSearch<NarrowNumberOf<Lanes>::template Search>(from, to, needle, orZero);
}

} // namespace

} // namespace td
