// The folded search's pieces that its forms for every block width share:
// the chain of the first two characters' ends, and the planned search of
// the narrower widths over any vectors (Lanes). Each width's form is built
// in a file of its own, compiled for that width, so that its vectors never
// cross a call; the pieces here are each file's own copy.
#pragma once

#include "search/block_scan.h"
#include "search/folded_search.h"

#include <cstddef>
#include <utility>

namespace td {

// Whether characters from c on follow at at, one form each, within to. Out
// of line: only candidates come here.
bool restFollows(const FoldedNeedle &needle, int c, const unsigned char *at,
                 const unsigned char *to);

// The planned search on SSE2 and on AVX2 blocks, each in its own file.
const char *sse2PlannedFolded(const char *from, const char *to, const FoldedNeedle &needle,
                              bool orZero);
const char *avx2PlannedFolded(const char *from, const char *to, const FoldedNeedle &needle,
                              bool orZero);

namespace {

using blockscan::Mask;
using Plan = FoldedNeedle::Plan;

// The places where the needle's first characters end, one after the other:
// the first two through the masks of their forms, the block before's last
// two bits carried in.
struct Chain {
    Mask single[2]; // this block: where a one-byte form of character 1, 2 is
    Mask pair[2];   //   and where a two-byte form of it ends
    Mask carried;   // the block before: where character 1 ended
};

// mask moved n places to later bytes, the block before's last n bits coming in.
inline Mask later(Mask mask, Mask before, unsigned n) {
    return mask << n | before >> (64 - n);
}

// Where the needle ends in the block at p (64 bytes of the text, or fewer
// before to), from chain.single and chain.pair: the first two characters
// through the masks, any more compared byte by byte where those two end.
inline __attribute__((always_inline)) Mask step(const FoldedNeedle &needle, Chain &chain,
                                                const char *p, const char *to) {
    const Mask first = chain.single[0] | chain.pair[0];
    const Mask before = chain.carried;
    chain.carried = first;
    if (needle.characters == 1) return first;
    const Mask second =
        (chain.single[1] & later(first, before, 1)) | (chain.pair[1] & later(first, before, 2));
    if (needle.characters == 2) return second;
    Mask found = 0;
    for (Mask m = second; m; m &= m - 1) {
        const int e = __builtin_ctzll(m);
        if (restFollows(needle, 2, reinterpret_cast<const unsigned char *>(p) + e + 1,
                        reinterpret_cast<const unsigned char *>(to)))
            found |= Mask{1} << e;
    }
    return found;
}

// A count fixed when the search is built, or (-1) taken from the plan.
constexpr int countOf(int fixed, int planned) {
    return fixed >= 0 ? fixed : planned;
}

// The needles with a search of their own: the forms of the kana, kanji, the
// long mark, digits and Latin letters, alone or two together, as readings
// and titles are typed (a needle of one character has no second: 0, 0).
// Any other takes the search with counts from its plan.
struct Shape {
    int singles[2], pairs[2], leads;
};
constexpr Shape shapes[] = {
    // Two kana, voiced or not; a kana and ー.
    {{1, 1}, {2, 2}, 2},
    {{1, 0}, {2, 3}, 3},
    {{0, 1}, {3, 2}, 3},
    {{0, 0}, {3, 3}, 3},
    {{0, 0}, {3, 3}, 4},
    {{1, 1}, {2, 1}, 3},
    {{1, 1}, {1, 2}, 3},
    // Two kanji; a kanji and a kana.
    {{0, 0}, {1, 1}, 1},
    {{0, 0}, {1, 1}, 2},
    {{0, 1}, {1, 2}, 3},
    {{1, 0}, {2, 1}, 3},
    {{0, 0}, {1, 3}, 4},
    {{0, 0}, {3, 1}, 4},
    // Two Latin letters; two digits.
    {{2, 2}, {2, 2}, 1},
    {{1, 1}, {1, 1}, 1},
    // One character: a kana, a voiced kana, a kanji.
    {{1, 0}, {2, 0}, 2},
    {{0, 0}, {3, 0}, 3},
    {{0, 0}, {1, 0}, 1},
};

constexpr bool fits(const Shape &s, const Plan &plan) {
    return s.singles[0] == plan.singleCount[0] && s.pairs[0] == plan.pairCount[0] &&
           s.singles[1] == plan.singleCount[1] && s.pairs[1] == plan.pairCount[1] &&
           s.leads == plan.leadCount;
}

// The planned search at a narrower width, for blockscan::scanBlocks: as on
// the widest blocks, each first byte compared once a block and the counts
// fixed by the shape (S0, P0 one- and two-byte forms of the first
// character, S1, P1 of the second, L first bytes; -1: the plan's). The first
// character's forms are gathered in the vectors before their bits are taken.
template <typename Lanes, int S0, int P0, int S1, int P1, int L> struct NarrowFolded {
    using V = typename Lanes::V;
    static constexpr bool twoAtOnce = true; // whole blocks two at a time
    static constexpr std::size_t reach = 3; // two characters of up to two bytes
    const FoldedNeedle *needle;             // the needle searched for
    const char *to;                         // the range's end, which no form may pass
    bool two;                               // whether it has a second character
    V single[2][Plan::maxSingles];          // the plan's bytes, each in every place
    V last[2][Plan::maxPairs];              //
    V lead[Plan::maxLeads];                 //
    V low;                                  // the least of the bytes kept
    Chain chain;                            // the first character's ends carried

    NarrowFolded(const FoldedNeedle &n, const char *end)
        : needle(&n), to(end), two(n.characters > 1), low(Lanes::set1(0xFF)), chain{} {
        const Plan &plan = n.plan;
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < Plan::maxSingles; ++k)
                single[c][k] = Lanes::set1(plan.single[c][k]);
            for (int k = 0; k < Plan::maxPairs; ++k)
                last[c][k] = Lanes::set1(plan.last[c][k]);
        }
        for (int k = 0; k < Plan::maxLeads; ++k)
            lead[k] = Lanes::set1(plan.lead[k]);
    }

    // Where character c's one-byte forms (ones) and two-byte forms (pairs) end in here.
    template <int singles, int pairCount>
    inline __attribute__((always_inline)) void forms(int c, V here, V leads, V &ones,
                                                     V &pairs) const {
        const Plan &plan = needle->plan;
        ones = pairs = Lanes::none();
        for (int k = 0; k < Plan::maxSingles; ++k)
            if (k < countOf(singles, plan.singleCount[c]))
                ones = Lanes::either(ones, Lanes::eq(here, single[c][k]));
        for (int k = 0; k < Plan::maxPairs; ++k)
            if (k < countOf(pairCount, plan.pairCount[c]))
                pairs = Lanes::either(pairs, Lanes::eq(here, last[c][k]));
        pairs = Lanes::both(pairs, leads);
    }

    inline __attribute__((always_inline)) Mask found(const unsigned char *at, const char *text,
                                                     bool keepLeast, bool orZero) {
        const Plan &plan = needle->plan;
        Mask first = 0, ones = 0, pairs = 0, zero = 0;
        for (int k = 0; k < Lanes::parts; ++k) {
            const int offset = 64 / Lanes::parts * k;
            const V here = Lanes::load(at + offset);
            const V back = Lanes::load(at + offset - 1);
            V leads = Lanes::none();
            for (int j = 0; j < Plan::maxLeads; ++j)
                if (j < countOf(L, plan.leadCount))
                    leads = Lanes::either(leads, Lanes::eq(back, lead[j]));
            V o, p;
            forms<S0, P0>(0, here, leads, o, p);
            first |= Lanes::bits(Lanes::either(o, p), k);
            if (two) {
                forms<S1, P1>(1, here, leads, o, p);
                ones |= Lanes::bits(o, k);
                pairs |= Lanes::bits(p, k);
            }
            if (keepLeast) low = Lanes::least(low, here);
            if (orZero) zero |= Lanes::bits(Lanes::eq(here, Lanes::none()), k);
        }
        chain.single[0] = first;
        chain.pair[0] = 0;
        chain.single[1] = ones;
        chain.pair[1] = pairs;
        return step(*needle, chain, text, to) | zero;
    }

    bool zeroSeen() const { return Lanes::bits(Lanes::eq(low, Lanes::none()), 0) != 0; }

    void restart() { chain.carried = 0; }
};

template <typename Lanes, int S0, int P0, int S1, int P1, int L>
const char *narrowFolded(const char *from, const char *to, const FoldedNeedle &needle,
                         bool orZero) {
    const NarrowFolded<Lanes, S0, P0, S1, P1, L> search(needle, to);
    return blockscan::scanBlocks(from, to, orZero, search, orZero);
}

// The search of the needle's shape, or the one with its counts from the plan.
template <typename Lanes, std::size_t... i>
const char *narrowPlanned(const char *from, const char *to, const FoldedNeedle &needle, bool orZero,
                          std::index_sequence<i...> /*shapes*/) {
    using Search = const char *(*)(const char *, const char *, const FoldedNeedle &, bool);
    static constexpr Search searches[] = {
        &narrowFolded<Lanes, shapes[i].singles[0], shapes[i].pairs[0], shapes[i].singles[1],
                      shapes[i].pairs[1], shapes[i].leads>...};
    for (std::size_t k = 0; k < sizeof...(i); ++k)
        if (fits(shapes[k], needle.plan)) return searches[k](from, to, needle, orZero);
    return narrowFolded<Lanes, -1, -1, -1, -1, -1>(from, to, needle, orZero);
}

template <typename Lanes>
const char *narrowPlanned(const char *from, const char *to, const FoldedNeedle &needle,
                          bool orZero) {
    return narrowPlanned<Lanes>(from, to, needle, orZero,
                                std::make_index_sequence<std::size(shapes)>());
}

} // namespace

} // namespace td
