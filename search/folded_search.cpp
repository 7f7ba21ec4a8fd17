#include "search/folded_search.h"

#include "model/fold_table.h"
#include "platform/codeset.h"
#include "search/byte_search.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace td {

namespace {

using Mask = std::uint64_t; // one bit per byte of a 64-byte block

// The place of value in needle.bytes, added when new; -1 when there is no room.
int placeOf(FoldedNeedle &needle, unsigned char value) {
    for (int v = 0; v < needle.byteCount; ++v)
        if (needle.bytes[v] == value) return v;
    if (needle.byteCount == FoldedNeedle::maxBytes) return -1;
    needle.bytes[needle.byteCount] = value;
    return needle.byteCount++;
}

// Adds the form of length bytes to character c of needle; false when it does not fit.
bool addForm(FoldedNeedle &needle, int c, const unsigned char *bytes, unsigned char length) {
    if (needle.formCount[c] == FoldedNeedle::maxForms) return false;
    const int first = placeOf(needle, bytes[0]);
    const int last = length == 2 ? placeOf(needle, bytes[1]) : first;
    if (first < 0 || last < 0) return false;
    needle.forms[c][needle.formCount[c]++] = {length, static_cast<unsigned char>(first),
                                              static_cast<unsigned char>(last)};
    return true;
}

bool addCode(FoldedNeedle &needle, int c, SjisCode code) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(code > 0xFF ? code >> 8 : code),
                                    static_cast<unsigned char>(code & 0xFF)};
    return code > 0xFF ? addForm(needle, c, bytes, 2) : addForm(needle, c, bytes, 1);
}

// Every form that folds into the folded character code, as character c.
bool addForms(FoldedNeedle &needle, int c, SjisCode code) {
    if (!addCode(needle, c, code)) return false;
    for (std::size_t r = 0; r < foldRuleCount; ++r)
        if (foldRules[r].to == code && !addCode(needle, c, foldRules[r].from)) return false;
    for (std::size_t r = 0; r < markRuleCount; ++r) {
        const unsigned char pair[2] = {markRules[r].kana, markRules[r].mark};
        if (markRules[r].to == code && !addForm(needle, c, pair, 2)) return false;
    }
    return true;
}

// Where a form of each of the needle's characters has ended, one after the
// other, in this block and the one before; and where each byte value is.
struct Chain {
    Mask eq[FoldedNeedle::maxBytes];         // this block: where each byte value is
    Mask lastEq[FoldedNeedle::maxBytes];     // the block before
    Mask ended[FoldedNeedle::maxCharacters]; // the block before: characters 1..c+1 ended
};

// mask shifted by n places to later bytes, the block before's last n bits coming in.
inline Mask later(Mask mask, Mask before, unsigned n) {
    return mask << n | before >> (64 - n);
}

// Where the needle's last character ends in this block, from chain.eq.
inline __attribute__((always_inline)) Mask step(const FoldedNeedle &needle, Chain &chain) {
    Mask reached = ~Mask{0}; // every place may end the empty start
    Mask reachedBefore = ~Mask{0};
    for (int c = 0; c < needle.characters; ++c) {
        Mask ends = 0;
        for (int f = 0; f < needle.formCount[c]; ++f) {
            const FoldedNeedle::Form &form = needle.forms[c][f];
            Mask at = chain.eq[form.last];
            if (form.length == 2) at &= later(chain.eq[form.first], chain.lastEq[form.first], 1);
            ends |= at & later(reached, reachedBefore, form.length);
        }
        reachedBefore = chain.ended[c];
        chain.ended[c] = ends;
        reached = ends;
    }
    std::memcpy(chain.lastEq, chain.eq, sizeof(Mask) * static_cast<std::size_t>(needle.byteCount));
    return reached;
}

void scalarMasks(const unsigned char *block, const FoldedNeedle &needle, Chain &chain, Mask &zero) {
    zero = 0;
    for (int v = 0; v < needle.byteCount; ++v)
        chain.eq[v] = 0;
    for (unsigned i = 0; i < 64; ++i) {
        for (int v = 0; v < needle.byteCount; ++v)
            if (block[i] == needle.bytes[v]) chain.eq[v] |= Mask{1} << i;
        if (block[i] == 0) zero |= Mask{1} << i;
    }
}

// The short rest of a range, under 64 bytes, copied into a block of zeros.
const char *tail(const char *p, const char *to, const FoldedNeedle &needle, bool orZero,
                 Chain &chain) {
    if (p >= to) return nullptr;
    unsigned char block[64] = {};
    const auto left = static_cast<unsigned>(to - p);
    std::memcpy(block, p, left);
    Mask zero = 0;
    scalarMasks(block, needle, chain, zero);
    const Mask inside = (Mask{1} << left) - 1;
    const Mask found = (step(needle, chain) | (orZero ? zero : 0)) & inside;
    return found ? p + __builtin_ctzll(found) : nullptr;
}

const char *scalarFolded(const char *from, const char *to, const FoldedNeedle &needle,
                         bool orZero) {
    Chain chain{};
    const char *p = from;
    for (; to - p >= 64; p += 64) {
        Mask zero = 0;
        scalarMasks(reinterpret_cast<const unsigned char *>(p), needle, chain, zero);
        const Mask found = step(needle, chain) | (orZero ? zero : 0);
        if (found) return p + __builtin_ctzll(found);
    }
    return tail(p, to, needle, orZero, chain);
}

#if defined(__x86_64__)

const char *sse2Folded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero) {
    Chain chain{};
    const char *p = from;
    for (; to - p >= 64; p += 64) {
        __m128i part[4];
        for (int k = 0; k < 4; ++k)
            part[k] =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + std::ptrdiff_t{16} * k));
        auto where = [&part](__m128i value) {
            Mask m = 0;
            for (int k = 0; k < 4; ++k)
                m |= Mask{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(part[k], value)))}
                     << (16 * k);
            return m;
        };
        for (int v = 0; v < needle.byteCount; ++v)
            chain.eq[v] = where(_mm_set1_epi8(static_cast<char>(needle.bytes[v])));
        const Mask found = step(needle, chain) | (orZero ? where(_mm_setzero_si128()) : 0);
        if (found) return p + __builtin_ctzll(found);
    }
    return tail(p, to, needle, orZero, chain);
}

__attribute__((target("avx2"))) const char *avx2Folded(const char *from, const char *to,
                                                       const FoldedNeedle &needle, bool orZero) {
    Chain chain{};
    const char *p = from;
    for (; to - p >= 64; p += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        auto where = [ low, high ](__m256i value) __attribute__((target("avx2"))) {
            const auto l =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value)));
            const auto h =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)));
            return Mask{h} << 32 | l;
        };
        for (int v = 0; v < needle.byteCount; ++v)
            chain.eq[v] = where(_mm256_set1_epi8(static_cast<char>(needle.bytes[v])));
        const Mask found = step(needle, chain) | (orZero ? where(_mm256_setzero_si256()) : 0);
        if (found) return p + __builtin_ctzll(found);
    }
    return tail(p, to, needle, orZero, chain);
}

__attribute__((target("avx512f,avx512bw"))) const char *
avx512Folded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero) {
    Chain chain{};
    const char *p = from;
    for (; to - p >= 64; p += 64) {
        const __m512i block = _mm512_loadu_si512(p);
        for (int v = 0; v < needle.byteCount; ++v)
            chain.eq[v] =
                _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(static_cast<char>(needle.bytes[v])));
        const Mask found =
            step(needle, chain) | (orZero ? _mm512_testn_epi8_mask(block, block) : 0);
        if (found) return p + __builtin_ctzll(found);
    }
    return tail(p, to, needle, orZero, chain);
}

#endif

} // namespace

void makeFoldedNeedle(std::string_view folded, FoldedNeedle &needle) {
    needle = {};
    for (std::size_t i = 0; i < folded.size() && needle.characters < FoldedNeedle::maxCharacters;) {
        const auto first = static_cast<unsigned char>(folded[i]);
        const bool pair = platform::isSjisLead(first) && i + 1 < folded.size() &&
                          platform::isSjisTrail(static_cast<unsigned char>(folded[i + 1]));
        // A lead byte alone may be the start of a character in the column,
        // one whose forms differ in that byte: it cannot be looked for.
        if (!pair && platform::isSjisLead(first)) break;
        const SjisCode code =
            pair ? static_cast<SjisCode>(first << 8 | static_cast<unsigned char>(folded[i + 1]))
                 : first;
        FoldedNeedle tried = needle;
        if (!addForms(tried, tried.characters, code)) break;
        ++tried.characters;
        needle = tried;
        i += pair ? 2 : 1;
    }
}

const char *findFolded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero) {
#if defined(__x86_64__)
    switch (blocksInUse()) {
    case BlockWidth::avx512:
        return avx512Folded(from, to, needle, orZero);
    case BlockWidth::avx2:
        return avx2Folded(from, to, needle, orZero);
    case BlockWidth::sse2:
        return sse2Folded(from, to, needle, orZero);
    case BlockWidth::none:
        break;
    }
#endif
    return scalarFolded(from, to, needle, orZero);
}

} // namespace td
