// Songs met before, to tell a song listed twice: the same title, artist and
// numbers as the catalogue line writes them. The import and the checker both
// key songs by songKey, so that both call the same songs the same.
#pragma once

#include "model/catalogue_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tdseen {

namespace detail {

// The compiler's 128-bit integer, for a full 64-bit product.
__extension__ using Wide = unsigned __int128;

inline std::uint64_t load64(const char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t load32(const char *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 128-bit product's halves folded: every bit of each factor reaches
// every bit of the result.
inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) {
    const Wide r = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr std::uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull;

// Blocks of 16 bytes a part hashed with their own constants; a part's later
// blocks reuse them.
constexpr std::size_t partBlocks = 16;
struct Secrets {
    std::uint64_t words[3][partBlocks][2];
};
constexpr Secrets makeSecrets() {
    Secrets s{};
    std::uint64_t x = 0x9E3779B97F4A7C15ull; // splitmix64
    for (auto &part : s.words)
        for (auto &block : part)
            for (std::uint64_t &w : block) {
                x += 0x9E3779B97F4A7C15ull;
                std::uint64_t z = x;
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                w = z ^ (z >> 31);
            }
    return s;
}
inline constexpr Secrets secrets = makeSecrets();

// The bytes of a word of which count (0 to 8) are the part's.
constexpr std::uint64_t wordKept[9] = {0,
                                       0xFFull,
                                       0xFFFFull,
                                       0xFFFFFFull,
                                       0xFFFFFFFFull,
                                       0xFFFFFFFFFFull,
                                       0xFFFFFFFFFFFFull,
                                       0xFFFFFFFFFFFFFFull,
                                       ~0ull};

// One part's blocks from block on, each a product of its two words with the
// block's own constants, summed: the products do not wait on each other.
// The last 0 to 16 bytes are read as two words with the bytes past the part
// as zeros: padded, by masked loads (the 16 bytes after the part must be
// readable); else through a copy.
template <bool padded>
[[gnu::always_inline]] inline std::uint64_t blocks(int which, const char *p, std::size_t n,
                                                   std::size_t block) {
    const auto &own = secrets.words[which];
    std::uint64_t sum = 0;
    for (; n > 16; n -= 16, p += 16, block = (block + 1) % partBlocks)
        sum += mum(load64(p) ^ own[block][0], load64(p + 8) ^ own[block][1]);
    std::uint64_t words[2] = {0, 0};
    if constexpr (padded) {
        words[0] = load64(p) & wordKept[std::min<std::size_t>(n, 8)];
        words[1] = load64(p + 8) & wordKept[n > 8 ? n - 8 : 0];
    } else if (n > 0) {
        std::memcpy(words, p, n);
    }
    return sum + mum(words[0] ^ own[block][0], words[1] ^ own[block][1]);
}

template <bool padded> inline std::uint64_t part(int which, std::string_view bytes) {
    return blocks<padded>(which, bytes.data(), bytes.size(), 0);
}

// The same sum with the first sure blocks (at most partBlocks) read whether
// the part reaches them or not, and kept by a mask: a loop of as many
// rounds as the part has blocks mispredicts its end on most songs, for
// their columns' lengths vary (it cost the checker a seventh of its time).
// max(16 * sure, size + 16) bytes from the part's start must be readable.
template <std::size_t sure>
[[gnu::always_inline]] inline std::uint64_t partSure(int which, std::string_view bytes) {
    static_assert(sure >= 1 && sure <= partBlocks);
    const auto &own = secrets.words[which];
    const char *const p = bytes.data();
    const std::size_t n = bytes.size();
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < sure; ++b) {
        // The part's bytes in this block: 0 to 16.
        const std::size_t in = n > 16 * b ? std::min<std::size_t>(n - 16 * b, 16) : 0;
        const std::uint64_t term =
            mum((load64(p + 16 * b) & wordKept[std::min<std::size_t>(in, 8)]) ^ own[b][0],
                (load64(p + 16 * b + 8) & wordKept[in > 8 ? in - 8 : 0]) ^ own[b][1]);
        // The first block always counts (an empty part is one empty block).
        sum += term & (b == 0 || in > 0 ? ~0ull : 0);
    }
    if (n > 16 * sure) [[unlikely]]
        sum += blocks<true>(which, p + 16 * sure, n - 16 * sure, sure % partBlocks);
    return sum;
}

// The blocks read whatever the lengths, in the checker: as many as hold
// the most songs' columns (19 in 20 of a generated catalogue's), so that a
// loop is rarely entered.
constexpr std::size_t titleSure = 2, artistSure = 1, numberSure = 3;

template <bool padded>
[[gnu::always_inline]] inline std::uint64_t key(std::string_view title, std::string_view artist,
                                                std::string_view numbers) {
    std::uint64_t sum;
    if constexpr (padded)
        sum = partSure<titleSure>(0, title) + partSure<artistSure>(1, artist) +
              partSure<numberSure>(2, numbers);
    else
        sum = part<false>(0, title) + part<false>(1, artist) + part<false>(2, numbers);
    // The lengths, so that bytes cannot move from one part to the next.
    const std::uint64_t lengths = (title.size() & 0x1FFFFF) | (artist.size() & 0x1FFFFF) << 21 |
                                  (numbers.size() & 0x1FFFFF) << 42;
    return mum(sum ^ k0, lengths ^ k1) | 1;
}

} // namespace detail

// A 64-bit hash of a song's title and artist columns (quotes included) and
// its ten number columns (the commas between them included). Never 0.
inline std::uint64_t songKey(std::string_view title, std::string_view artist,
                             std::string_view numbers) {
    return detail::key<false>(title, artist, numbers);
}

// The same hash, read without a copy and, for most songs, without a branch
// on the parts' lengths, for the checker, which hashes every song line: from
// each part's start, its bytes and 16 more, and at least 48 bytes (64 for
// the numbers) must be readable.
[[gnu::always_inline]] inline std::uint64_t
songKeyPadded(std::string_view title, std::string_view artist, std::string_view numbers) {
    return detail::key<true>(title, artist, numbers);
}

// The title, artist and numbers of a song line as the finder splits it
// (the title and artist columns with their quotes, the numbers with the
// commas between them): what songKey hashes. false for a line the finder
// takes no song from. line must end in a NUL.
inline bool songParts(const char *line, std::string_view &title, std::string_view &artist,
                      std::string_view &numbers) {
    constexpr int textColumns = 8, numberColumns = 10, artistColumn = 3;
    if (*line != '"') return false;
    const char *p = line;
    for (int c = 0; c < textColumns; ++c) {
        if (*p == 0) return false;
        const char *end = td::textColumnEnd(p);
        if (!end) return false;
        if (c == 0) title = std::string_view(p, static_cast<std::size_t>(end - p));
        if (c == artistColumn) artist = std::string_view(p, static_cast<std::size_t>(end - p));
        p = end + 1;
    }
    const char *first = p;
    for (int c = 0; c < numberColumns; ++c) {
        const char *end = td::numberColumnEnd(p);
        if (!end) return false;
        numbers = std::string_view(first, static_cast<std::size_t>(end - first));
        p = end + 1;
    }
    return true;
}

// The songs met so far, by their keys: 256 tables chosen by the key's first
// byte, each open addressing, grown by a quarter when 85 % full or
// sized at once for the songs expected. A slot is 6 bytes: the song line's
// offset and the key's next 19 bits, which also place it in its table, so
// a table can grow without the keys. A table grows alone, so the memory in
// hand at a growth is a 256th more, not twice. A key whose 27 bits meet an
// earlier one's is held to that one's bytes before it is called its twin:
// of 300,000 different songs some 300 meet by those bits, and
// --skip-duplicates would leave each out.
struct SeenSongs {
    struct Slot {
        std::uint16_t words[3]; // offset | tag << offsetBits, low word first; 0 for empty
    };
    static constexpr int partBits = 8, offsetBits = 29, tagBits = 19;
    static_assert(td::catalogueMaxBytes < std::int64_t{1} << offsetBits);
    struct Part {
        std::vector<Slot> slots; // any number, a slot's home scaled from its tag
        std::size_t count = 0;   // slots in use
    };
    std::vector<Part> parts = std::vector<Part>(std::size_t{1} << partBits);

    // Room for songs in all, taken now rather than by growing (a table is
    // not made smaller).
    void expect(std::size_t songs) {
        // Four fifths full at the mean: a table's own count strays a
        // few hundredths from it, and few reach 85 %.
        const std::size_t each = (songs >> partBits) * 5 / 4 + 16;
        for (Part &part : parts)
            if (part.slots.size() < each) rehash(part, each);
    }

    // Asks for the memory of the key's home, for a call of earlier soon after.
    void prefetch(std::uint64_t key) const {
        const Part &part = parts[key >> (64 - partBits)];
        if (!part.slots.empty())
            __builtin_prefetch(part.slots.data() + home(tagOf(key), part.slots.size()));
    }

    // The offset of an earlier song with the key whose line same(offset)
    // holds to be this one's song; or -1 after keeping this one's offset,
    // which is never 0 (a catalogue's header comes first).
    template <typename Same>
    std::int64_t earlier(std::uint64_t key, std::uint32_t offset, Same &&same) {
        Part &part = parts[key >> (64 - partBits)];
        if (20 * (part.count + 1) > 17 * part.slots.size())
            rehash(part, std::max<std::size_t>(16, part.slots.size() * 5 / 4 + 1));
        const std::size_t size = part.slots.size();
        const std::uint64_t tag = tagOf(key);
        Slot *const slots = part.slots.data();
        for (std::size_t at = home(tag, size);; at = at + 1 == size ? 0 : at + 1) {
            const std::uint64_t v = value(slots[at]);
            if (v == 0) {
                slots[at] = slotOf(offset | tag << offsetBits);
                ++part.count;
                return -1;
            }
            const auto met = static_cast<std::uint32_t>(v & offsetMask);
            if (v >> offsetBits == tag && same(met)) return met;
        }
    }

  private:
    static constexpr std::uint64_t offsetMask = (std::uint64_t{1} << offsetBits) - 1;
    static std::uint64_t tagOf(std::uint64_t key) {
        return key >> (64 - partBits - tagBits) & ((std::uint64_t{1} << tagBits) - 1);
    }
    static std::size_t home(std::uint64_t tag, std::size_t size) {
        return static_cast<std::size_t>(tag * size >> tagBits);
    }
    static std::uint64_t value(const Slot &s) {
        return std::uint64_t{s.words[0]} | std::uint64_t{s.words[1]} << 16 |
               std::uint64_t{s.words[2]} << 32;
    }
    static Slot slotOf(std::uint64_t v) {
        return Slot{{static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v >> 16),
                     static_cast<std::uint16_t>(v >> 32)}};
    }
    static void rehash(Part &part, std::size_t size) {
        std::vector<Slot> bigger(size, Slot{{0, 0, 0}});
        for (const Slot &s : part.slots) {
            const std::uint64_t v = value(s);
            if (v == 0) continue;
            std::size_t at = home(v >> offsetBits, size);
            while (value(bigger[at]) != 0)
                at = at + 1 == size ? 0 : at + 1;
            bigger[at] = s;
        }
        part.slots.swap(bigger);
    }
};

} // namespace tdseen
