// The walk over a range that the searches below the widest blocks share: a
// search says where its needle ends in a 64-byte block, and the walk takes
// the blocks in turn and settles the ends of the range and the zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace td::blockscan {

using Mask = std::uint64_t; // one bit per byte of a 64-byte block

// The bits of the low count bytes, count up to 64.
inline Mask lowBits(std::size_t count) {
    return count >= 64 ? ~Mask{0} : (Mask{1} << count) - 1;
}

// The first place in [from, to) where the search's needle ends, or with
// orZero a zero byte before it. Search has:
//   Mask found(const unsigned char *at, const char *text, bool keepLeast, bool orZero):
//       where the needle ends in the 64 bytes at at (at[-1] may be read),
//       which stand for the text at text, and with orZero where a zero byte
//       is; the blocks come in order, and the search carries what it needs
//       from one to the next; with keepLeast it also keeps the least of the
//       bytes;
//   bool zeroSeen(): whether that least is zero;
//   void restart(): the next block does not follow the last one;
//   static constexpr std::size_t reach: the bytes before a match's last
//       byte that its block must hold for it to be found there.
// The first block is copied after a zero byte, a short last one after the
// byte before it; a last one of at most 64 - reach bytes, where the range
// is long enough, is searched as the 64 bytes ending at to, its first
// places searched already. Whole blocks go two at a time, one test and one
// branch for both. With lazy, zero bytes in whole blocks are not tested
// block by block: the least of their bytes is kept, and only when it is zero
// is the range searched again with each block tested. A zero byte is rare:
// one ends a page's text.
template <typename Search>
inline __attribute__((always_inline)) const char *
scanBlocks(const char *from, const char *to, bool orZero, const Search &start, bool lazy) {
    // One pass; again set when a zero byte went by unseen, its answer then void.
    const auto pass = [&](bool lazyNow, bool &again) __attribute__((always_inline))->const char * {
        Search search = start;
        const auto copied = [&](const char *p) __attribute__((always_inline))->Mask {
            unsigned char buffer[65];
            const auto left = static_cast<std::size_t>(to - p);
            std::memset(buffer, 0, sizeof buffer);
            buffer[0] = p == from ? 0 : static_cast<unsigned char>(p[-1]);
            std::memcpy(buffer + 1, p, left < 64 ? left : 64);
            return search.found(buffer + 1, p, false, orZero) & lowBits(left);
        };
        const auto whole = [&](const char *p) __attribute__((always_inline))->Mask {
            return search.found(reinterpret_cast<const unsigned char *>(p), p, lazyNow,
                                orZero && !lazyNow);
        };
        const auto unseen = [&]() __attribute__((always_inline)) {
            again = lazyNow && search.zeroSeen();
            return again;
        };
        again = false;
        const char *p = from;
        if (p < to) {
            if (const Mask found = copied(p)) return p + __builtin_ctzll(found);
            p += 64;
        }
        for (; Search::twoAtOnce && to - p >= 128; p += 128) {
            const Mask found = whole(p);
            const Mask after = whole(p + 64);
            if ((found | after) == 0) continue;
            if (unseen()) return nullptr;
            return found ? p + __builtin_ctzll(found) : p + 64 + __builtin_ctzll(after);
        }
        for (; to - p >= 64; p += 64) {
            const Mask found = whole(p);
            if (found == 0) continue;
            if (unseen()) return nullptr;
            return p + __builtin_ctzll(found);
        }
        if (unseen()) return nullptr;
        if (p < to) {
            const auto left = static_cast<std::size_t>(to - p);
            if (left <= 64 - Search::reach && to - from > 64) {
                const char *last = to - 64;
                search.restart();
                const Mask found = search.found(reinterpret_cast<const unsigned char *>(last), last,
                                                false, orZero) &
                                   ~lowBits(64 - left);
                if (found) return last + __builtin_ctzll(found);
            } else if (const Mask found = copied(p)) {
                return p + __builtin_ctzll(found);
            }
        }
        return nullptr;
    };
    bool again = false;
    const char *found = pass(lazy, again);
    return again ? pass(false, again) : found;
}

} // namespace td::blockscan
