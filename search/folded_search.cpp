#include "search/folded_search.h"

#include "model/fold_table.h"
#include "platform/codeset.h"
#include "search/block_scan.h"
#include "search/byte_search.h"
#include "search/folded_blocks.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include "search/lanes.h"

#include <immintrin.h>
#endif

namespace td {

namespace {

using blockscan::lowBits;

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

// Each width's search over the blocks of [from, to): at(block, chain) fills
// chain.single and chain.pair for the 64 bytes at block and returns where the zero bytes are;
// the byte before block may be read. The first block and a short last one
// are copied into a buffer with the byte before them, or zero at from.
template <typename At>
inline __attribute__((always_inline)) const char *
searchBlocks(const char *from, const char *to, const FoldedNeedle &needle, bool orZero, At at) {
    Chain chain{};
    unsigned char buffer[65];
    const char *p = from;
    // The first block or a short last one, copied after the byte before it.
    auto copied = [&](std::size_t left) -> const char * {
        std::memset(buffer, 0, sizeof buffer);
        buffer[0] = p == from ? 0 : static_cast<unsigned char>(p[-1]);
        std::memcpy(buffer + 1, p, left < 64 ? left : 64);
        const Mask zero = at(buffer + 1, chain);
        const Mask found = (step(needle, chain, p, to) | (orZero ? zero : 0)) & lowBits(left);
        return found ? p + __builtin_ctzll(found) : nullptr;
    };
    if (p < to) {
        if (const char *hit = copied(static_cast<std::size_t>(to - p))) return hit;
        p += 64;
    }
    for (; to - p >= 64; p += 64) {
        const Mask zero = at(reinterpret_cast<const unsigned char *>(p), chain);
        const Mask found = step(needle, chain, p, to) | (orZero ? zero : 0);
        if (found) return p + __builtin_ctzll(found);
    }
    return p < to ? copied(static_cast<std::size_t>(to - p)) : nullptr;
}

const char *scalarFolded(const char *from, const char *to, const FoldedNeedle &needle,
                         bool orZero) {
    const int masked = needle.characters < 2 ? needle.characters : 2;
    return searchBlocks(from, to, needle, orZero, [&](const unsigned char *block, Chain &chain) {
        Mask zero = 0;
        for (int c = 0; c < masked; ++c) {
            chain.single[c] = chain.pair[c] = 0;
            for (int f = 0; f < needle.formCount[c]; ++f) {
                const FoldedNeedle::Form &form = needle.forms[c][f];
                Mask m = 0;
                for (int i = 0; i < 64; ++i)
                    if (block[i] == needle.bytes[form.last] &&
                        (form.length == 1 || block[i - 1] == needle.bytes[form.first]))
                        m |= Mask{1} << i;
                (form.length == 2 ? chain.pair : chain.single)[c] |= m;
            }
        }
        for (int i = 0; i < 64; ++i)
            if (block[i] == 0) zero |= Mask{1} << i;
        return zero;
    });
}

// The plan for the needle's first two characters; false when it does not fit.
bool makePlan(const FoldedNeedle &needle, Plan &plan) {
    plan = {};
    for (int c = 0; c < needle.characters && c < 2; ++c) {
        for (int f = 0; f < needle.formCount[c]; ++f) {
            const FoldedNeedle::Form &form = needle.forms[c][f];
            const unsigned char last = needle.bytes[form.last];
            if (form.length == 1) {
                if (plan.singleCount[c] == Plan::maxSingles) return false;
                plan.single[c][plan.singleCount[c]++] = last;
                continue;
            }
            if (plan.pairCount[c] == Plan::maxPairs) return false;
            plan.last[c][plan.pairCount[c]++] = last;
            const unsigned char lead = needle.bytes[form.first];
            int k = 0;
            while (k < plan.leadCount && plan.lead[k] != lead)
                ++k;
            if (k < plan.leadCount) continue;
            if (k == Plan::maxLeads) return false;
            plan.lead[plan.leadCount++] = lead;
        }
    }
    return true;
}

#if defined(__x86_64__)

// The first two characters' masks in a block, from where(parts, byte), the
// places a byte is at in here or in back (the same places one byte earlier):
// a one-byte form where its byte is, a two-byte form where its last byte
// follows its first.
template <typename Where, typename Parts>
inline __attribute__((always_inline)) void formMasks(const FoldedNeedle &needle, Chain &chain,
                                                     Where where, const Parts &here,
                                                     const Parts &back) {
    for (int c = 0; c < needle.characters && c < 2; ++c) {
        chain.single[c] = chain.pair[c] = 0;
        for (int f = 0; f < needle.formCount[c]; ++f) {
            const FoldedNeedle::Form &form = needle.forms[c][f];
            Mask m = where(here, needle.bytes[form.last]);
            if (form.length == 2) m &= where(back, needle.bytes[form.first]);
            (form.length == 2 ? chain.pair : chain.single)[c] |= m;
        }
    }
}

const char *sse2Folded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero) {
    return searchBlocks(from, to, needle, orZero, [&](const unsigned char *block, Chain &chain) {
        __m128i here[4], back[4];
        for (int k = 0; k < 4; ++k) {
            here[k] =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + std::ptrdiff_t{16} * k));
            back[k] = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(block + std::ptrdiff_t{16} * k - 1));
        }
        auto where = [](const __m128i *parts, unsigned char value) {
            const __m128i v = _mm_set1_epi8(static_cast<char>(value));
            Mask m = 0;
            for (int k = 0; k < 4; ++k)
                m |= Mask{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(parts[k], v)))}
                     << (16 * k);
            return m;
        };
        formMasks(needle, chain, where, here, back);
        return orZero ? where(here, 0) : 0;
    });
}

__attribute__((target("avx2"))) const char *avx2Folded(const char *from, const char *to,
                                                       const FoldedNeedle &needle, bool orZero) {
    return searchBlocks(
        from, to, needle,
        orZero, [&](const unsigned char *block, Chain &chain) __attribute__((target("avx2"))) {
            const __m256i here[2] = {
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32))};
            const __m256i back[2] = {
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block - 1)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 31))};
            auto where =
                [](const __m256i *parts, unsigned char value) __attribute__((target("avx2"))) {
                const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
                const auto l = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(parts[0], v)));
                const auto h = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(parts[1], v)));
                return Mask{h} << 32 | l;
            };
            formMasks(needle, chain, where, here, back);
            return orZero ? where(here, 0) : Mask{0};
        });
}

// The plan's bytes, each in every place of a block.
struct Broadcast {
    __m512i single[2][Plan::maxSingles];
    __m512i last[2][Plan::maxPairs];
    __m512i lead[Plan::maxLeads];
};

// Where character c ends in the block: a one-byte form, or a two-byte form's
// last byte after any of the first bytes (leads). Pairing a first byte with
// another form's last byte only adds candidates, which are checked anyway,
// and compares each first byte once, not once a form.
template <int singles, int pairs>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void
ends(const Plan &plan, const Broadcast &b, int c, __m512i here, Mask leads, Mask &single,
     Mask &pair) {
    single = pair = 0;
    for (int k = 0; k < Plan::maxSingles; ++k)
        if (k < countOf(singles, plan.singleCount[c]))
            single |= _mm512_cmpeq_epi8_mask(here, b.single[c][k]);
    for (int k = 0; k < Plan::maxPairs; ++k)
        if (k < countOf(pairs, plan.pairCount[c]))
            pair |= _mm512_mask_cmpeq_epi8_mask(leads, here, b.last[c][k]);
}

// The search with S0 one-byte and P0 two-byte forms of the first character,
// S1 and P1 of the second, and L leads. Counts fixed here leave no branch in
// a block's compares; -1 takes the plan's, at a branch each. The first block
// and a short last one are loaded masked, the byte before from as zero.
// With orZero, zero bytes in whole blocks are not tested block by block: the
// least of their bytes is kept (lazyZero), and only when it is zero is the
// range searched again with each block tested. A zero byte is rare: one ends
// a page's text.
template <int S0, int P0, int S1, int P1, int L>
__attribute__((target("avx512f,avx512bw"))) const char *
avx512Folded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero,
             const Plan &plan, bool lazyZero) {
    const bool two = needle.characters > 1;
    Broadcast b;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < Plan::maxSingles; ++k)
            b.single[c][k] = _mm512_set1_epi8(static_cast<char>(plan.single[c][k]));
        for (int k = 0; k < Plan::maxPairs; ++k)
            b.last[c][k] = _mm512_set1_epi8(static_cast<char>(plan.last[c][k]));
    }
    for (int k = 0; k < Plan::maxLeads; ++k)
        b.lead[k] = _mm512_set1_epi8(static_cast<char>(plan.lead[k]));
    Chain chain{};
    // Where the needle ends in the block at p.
    const auto ending = [&](const char *p, __m512i here, __m512i back)
        __attribute__((target("avx512f,avx512bw"), always_inline)) {
        Mask leads = 0;
        for (int k = 0; k < Plan::maxLeads; ++k)
            if (k < countOf(L, plan.leadCount)) leads |= _mm512_cmpeq_epi8_mask(back, b.lead[k]);
        ends<S0, P0>(plan, b, 0, here, leads, chain.single[0], chain.pair[0]);
        chain.single[1] = chain.pair[1] = 0;
        if (two) ends<S1, P1>(plan, b, 1, here, leads, chain.single[1], chain.pair[1]);
        return step(needle, chain, p, to);
    };
    // A block of fewer than 64 bytes, or the first; every zero byte tested.
    const auto partial = [&](const char *p) __attribute__((target("avx512f,avx512bw"))) {
        const auto left = static_cast<std::size_t>(to - p);
        const Mask bytes = lowBits(left);
        const Mask before = lowBits(left + 1) & (p == from ? ~Mask{1} : ~Mask{0});
        const __m512i here = _mm512_maskz_loadu_epi8(bytes, p);
        const Mask found = ending(p, here, _mm512_maskz_loadu_epi8(before, p - 1)) & bytes;
        return orZero ? found | _mm512_mask_testn_epi8_mask(bytes, here, here) : found;
    };
    __m512i least = _mm512_set1_epi8(-1);
    const auto again = [&]() __attribute__((target("avx512f,avx512bw"))) {
        return lazyZero && _mm512_testn_epi8_mask(least, least) != 0;
    };
    const char *p = from;
    if (p < to) {
        if (const Mask found = partial(p)) return p + __builtin_ctzll(found);
        p += 64;
    }
    // A whole block, its zero bytes tested unless kept as the least.
    const auto whole = [&](const char *q, __m512i here)
        __attribute__((target("avx512f,avx512bw"), always_inline)) {
        const Mask found = ending(q, here, _mm512_loadu_si512(q - 1));
        return orZero && !lazyZero ? found | _mm512_testn_epi8_mask(here, here) : found;
    };
    // Two at a time: one test and one branch for both.
    for (; to - p >= 128; p += 128) {
        const __m512i here = _mm512_loadu_si512(p);
        const __m512i next = _mm512_loadu_si512(p + 64);
        const Mask found = whole(p, here);
        const Mask after = whole(p + 64, next);
        if (lazyZero) least = _mm512_min_epu8(least, _mm512_min_epu8(here, next));
        if ((found | after) == 0) continue;
        if (again()) break;
        return found ? p + __builtin_ctzll(found) : p + 64 + __builtin_ctzll(after);
    }
    if (to - p >= 64 && !again()) {
        const __m512i here = _mm512_loadu_si512(p);
        const Mask found = whole(p, here);
        if (lazyZero) least = _mm512_min_epu8(least, here);
        if (found && !again()) return p + __builtin_ctzll(found);
        p += 64;
    }
    if (p < to && !again())
        if (const Mask found = partial(p)) return p + __builtin_ctzll(found);
    if (again()) return avx512Folded<S0, P0, S1, P1, L>(from, to, needle, orZero, plan, false);
    return nullptr;
}

using PlannedSearch = const char *(*)(const char *, const char *, const FoldedNeedle &, bool,
                                      const Plan &, bool);

// The search of the needle's shape (folded_blocks.h), or the one with its
// counts from the plan.
template <std::size_t... i>
__attribute__((target("avx512f,avx512bw"))) const char *
avx512Folded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero,
             const Plan &plan, std::index_sequence<i...> /*shapes*/) {
    using Search =
        const char *(*)(const char *, const char *, const FoldedNeedle &, bool, const Plan &, bool);
    static constexpr Search searches[] = {
        &avx512Folded<shapes[i].singles[0], shapes[i].pairs[0], shapes[i].singles[1],
                      shapes[i].pairs[1], shapes[i].leads>...};
    for (std::size_t k = 0; k < sizeof...(i); ++k)
        if (fits(shapes[k], plan)) return searches[k](from, to, needle, orZero, plan, orZero);
    return avx512Folded<-1, -1, -1, -1, -1>(from, to, needle, orZero, plan, orZero);
}

#endif

} // namespace

bool restFollows(const FoldedNeedle &needle, int c, const unsigned char *at,
                 const unsigned char *to) {
    if (c >= needle.characters || c >= FoldedNeedle::maxCharacters) return true;
    for (int f = 0; f < needle.formCount[c]; ++f) {
        const FoldedNeedle::Form &form = needle.forms[c][f];
        if (to - at < form.length || at[0] != needle.bytes[form.first] ||
            (form.length == 2 && at[1] != needle.bytes[form.last]))
            continue;
        if (restFollows(needle, c + 1, at + form.length, to)) return true;
    }
    return false;
}

#if defined(__x86_64__)
const char *sse2PlannedFolded(const char *from, const char *to, const FoldedNeedle &needle,
                              bool orZero) {
    return narrowPlanned<Sse2Lanes>(from, to, needle, orZero);
}
#endif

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
    needle.planned = makePlan(needle, needle.plan);
}

const char *findFolded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero) {
#if defined(__x86_64__)
    switch (blocksInUse()) {
    case BlockWidth::avx512:
        if (needle.planned)
            return avx512Folded(from, to, needle, orZero, needle.plan,
                                std::make_index_sequence<std::size(shapes)>());
        return avx2Folded(from, to, needle, orZero);
    case BlockWidth::avx2:
        if (needle.planned) return avx2PlannedFolded(from, to, needle, orZero);
        return avx2Folded(from, to, needle, orZero);
    case BlockWidth::sse2:
        if (needle.planned) return sse2PlannedFolded(from, to, needle, orZero);
        return sse2Folded(from, to, needle, orZero);
    case BlockWidth::none:
        break;
    }
#endif
    return scalarFolded(from, to, needle, orZero);
}

} // namespace td
