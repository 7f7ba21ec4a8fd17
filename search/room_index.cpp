#include "search/room_index.h"

#include "model/catalogue_format.h"
#include "search/match.h"
#include "search/parser.h"
#include "search/room_search.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <queue>

namespace td {

namespace {

// A key: what it stands for in its top bits, the place, and one or two codes
// (or a number's hash) in its low 32: 37 bits.
// A bare start is a column's first character where the column has no
// opening quote: it is never kept, it only says which starts are.
enum class KeyKind : std::uint64_t {
    character = 0,
    pair = 1,
    start = 2,
    number = 3,
    machine = 4,
    bareStart = 5
};
constexpr const char *kindNames[] = {"character", "pair", "start", "number", "machine"};

constexpr std::uint64_t key(KeyKind kind, int place, std::uint32_t a, std::uint32_t b = 0) {
    return static_cast<std::uint64_t>(kind) << 34 | static_cast<std::uint64_t>(place) << 32 |
           static_cast<std::uint64_t>(a & 0xFFFF) << 16 | (b & 0xFFFF);
}

KeyKind kindOf(std::uint64_t k) {
    return static_cast<KeyKind>(k >> 34);
}

std::uint64_t numberKeyOf(std::string_view foldedWithoutHyphens) {
    std::uint32_t h = 2166136261u;
    for (const char c : foldedWithoutHyphens)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<std::uint64_t>(KeyKind::number) << 34 | h;
}

std::uint32_t mixed(std::uint32_t hash) {
    return hash * 0x9E3779B1u;
}

// The bucket of a number's hash among 2^bits.
std::size_t bucketOf(std::uint32_t hash, int bits) {
    return mixed(hash) >> (32 - bits);
}

// A slot's top two bits: packed songs, a bitmap, a plain list or a song of
// its own; the rest says where (or which song).
constexpr std::uint32_t aBitmap = 0x40000000u;
constexpr std::uint32_t aList = 0x80000000u;
constexpr std::uint32_t oneSong = 0xC0000000u;
constexpr std::uint32_t slotPlace = 0x3FFFFFFFu;
// A bitmap slot with this bit points to a character's set shared by its places.
constexpr std::uint32_t sharedBitmap = 0x20000000u;
// A place shares a character's set when it holds at least this share of the
// character's songs over all places (one in shareOfAll), so that a rank's
// walk over the shared set meets at most shareOfAll times the songs.
constexpr std::size_t shareOfAll = 5;

// The numbers' buckets are built in this many parts, by their top bits.
constexpr int numberParts = 64;
// Only the first of this many buckets in a row has its place kept (at least
// 64 buckets are made).
constexpr std::size_t numberGroup = 16;

void putVarint(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (; v >= 0x80; v >>= 7)
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A list of songs in increasing order: their count, the first, and each
// next one's distance from the one before.
void putSongs(std::vector<std::uint8_t> &out, const std::vector<std::uint32_t> &songs) {
    putVarint(out, static_cast<std::uint32_t>(songs.size()));
    std::uint32_t last = 0;
    for (const std::uint32_t song : songs) {
        putVarint(out, song - last);
        last = song;
    }
}

std::uint32_t getVarint(const std::uint8_t *&p) {
    std::uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t b = *p++;
        v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if (b < 0x80) return v;
    }
}

static_assert(std::endian::native == std::endian::little,
              "packed lists are read as little-endian words");

std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bits written one after the other, the first in each byte's lowest bit.
struct BitWriter {
    std::vector<std::uint8_t> &out; // where whole bytes go
    std::uint64_t held = 0;         // the bits not yet written
    int count = 0;                  // how many
    void put(std::uint64_t bits, int n) {
        held |= bits << count;
        for (count += n; count >= 8; count -= 8, held >>= 8)
            out.push_back(static_cast<std::uint8_t>(held));
    }
    void zeros(std::uint64_t n) {
        for (; n > 32; n -= 32)
            put(0, 32);
        put(0, static_cast<int>(n));
    }
    void endByte() {
        if (count > 0) out.push_back(static_cast<std::uint8_t>(held));
        held = 0;
        count = 0;
    }
};

// The low bits packSongs keeps of each of count songs below universe.
unsigned lowBitsOf(std::size_t count, std::size_t universe) {
    const std::size_t ratio = count == 0 ? 0 : universe / count;
    return ratio < 2 ? 0u : static_cast<unsigned>(std::bit_width(ratio >> 1));
}

// Where the songs packed at p end: past their low bits, then their high
// parts, which hold a one bit a song.
const std::uint8_t *pastSongs(const std::uint8_t *p, std::size_t count, unsigned low) {
    const std::uint8_t *high = p + (count * static_cast<std::size_t>(low) + 7) / 8;
    for (std::size_t ones = 0; ones < count;)
        ones += static_cast<std::size_t>(std::popcount(*high++));
    return high;
}

// The heap a bitmap holds: its arrays of containers and each container.
std::size_t heapBytes(const roaring_bitmap_t *bits) {
    const roaring_array_t &ra = bits->high_low_container;
    std::size_t n = sizeof *bits + static_cast<std::size_t>(ra.allocation_size) *
                                       (sizeof(void *) + sizeof(std::uint16_t) + 1);
    for (std::int32_t i = 0; i < ra.size; ++i) {
        const void *c = ra.containers[i];
        switch (ra.typecodes[i]) {
        case BITSET_CONTAINER_TYPE_CODE:
            n +=
                sizeof(bitset_container_t) + BITSET_CONTAINER_SIZE_IN_WORDS * sizeof(std::uint64_t);
            break;
        case ARRAY_CONTAINER_TYPE_CODE:
            n += sizeof(array_container_t) +
                 static_cast<std::size_t>(static_cast<const array_container_t *>(c)->capacity) *
                     sizeof(std::uint16_t);
            break;
        default:
            n += sizeof(run_container_t) +
                 static_cast<std::size_t>(static_cast<const run_container_t *>(c)->capacity) *
                     sizeof(rle16_t);
        }
    }
    return n;
}

// Keys are shared out over this many shards (at most 64: their number is
// kept in a posting's top bits).
constexpr int shardCount = 64;

int shardOf(std::uint64_t k) {
    return static_cast<int>((k * 0x9E3779B97F4A7C15ull) >> 58);
}

template <std::size_t N> std::string_view columnOf(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// The keys of one song, some more than once (the chunk's sort brings a
// song's same keys together, where they are told apart).
void keysOf(const CatalogueLine &line, std::vector<std::uint64_t> &keys) {
    keys.clear();
    const std::string_view places[indexPlaceCount][2] = {
        {columnOf(line.title), {}},
        {columnOf(line.titleReading1), columnOf(line.titleReading2)},
        {columnOf(line.artist), {}},
        {columnOf(line.artistReading1), columnOf(line.artistReading2)}};
    for (int place = 0; place < indexPlaceCount; ++place)
        for (const std::string_view column : places[place]) {
            if (column.empty()) continue;
            char folded[foldedRoom(textColumnKept + 1)];
            std::uint16_t codes[textColumnKept + 1];
            const int n =
                characterCodes(foldText(column, folded), codes, static_cast<int>(std::size(codes)));
            // A column starts at its first character, and after its opening
            // quote at the next one too, as the box's ranks take it.
            if (n > 0) keys.push_back(key(KeyKind::start, place, codes[0]));
            if (n > 1 && codes[0] == '"') keys.push_back(key(KeyKind::start, place, codes[1]));
            if (n > 0 && codes[0] != '"') keys.push_back(key(KeyKind::bareStart, place, codes[0]));
            for (int i = 0; i < n; ++i) {
                keys.push_back(key(KeyKind::character, place, codes[i]));
                if (i > 0) keys.push_back(key(KeyKind::pair, place, codes[i - 1], codes[i]));
            }
        }
    for (int m = 0; m < machineCount; ++m) {
        if (line.numbers[m][0] == 0) continue;
        keys.push_back(key(KeyKind::machine, 0, static_cast<std::uint32_t>(m)));
        char folded[foldedRoom(sizeof line.numbers[m])];
        keys.push_back(numberKeyOf(foldNumber(columnOf(line.numbers[m]), folded)));
    }
}

// A pair that ends a column with its closing quote: never kept, the songs
// holding both its characters stand for it. Only a text typed with a quote
// after a character looks it up, and it was a seventh of every pair's songs.
bool closesColumn(std::uint32_t first, std::uint32_t second) {
    return second == '"' && first != '"';
}

// The bits of a posting above its song's 16 that a key takes.
constexpr int postingKeyBits = 37;

// A thread's room for its chunks' postings, kept from one chunk to the next
// so that each chunk does not fault in fresh pages.
struct ChunkScratch {
    std::vector<std::uint64_t> postings; // each as its key and the song's number in the chunk
    std::vector<std::uint64_t> spare;    // the sort's other half
    std::vector<std::uint64_t> keys;     // one song's keys
};

// Sorts by the key above the song's 16 bits, keeping the songs' order
// within a key: least significant digit first, the three digits' counts
// taken in one read.
void sortPostings(std::vector<std::uint64_t> &postings, std::vector<std::uint64_t> &spare) {
    constexpr int digits = 3;
    constexpr int digit = (postingKeyBits + digits - 1) / digits;
    constexpr std::size_t buckets = std::size_t{1} << digit;
    if (spare.capacity() < postings.capacity()) {
        spare = {}; // its last chunk's postings need no copy
        spare.reserve(postings.capacity());
    }
    spare.resize(postings.size());
    std::vector<std::uint32_t> count(digits * buckets, 0);
    for (const std::uint64_t p : postings)
        for (std::size_t d = 0; d < digits; ++d)
            ++count[d * buckets + (p >> (16 + d * digit) & (buckets - 1))];
    for (std::size_t d = 0; d < digits; ++d) {
        std::uint32_t *c = count.data() + d * buckets;
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            const std::uint32_t here = c[b];
            c[b] = sum;
            sum += here;
        }
        const std::size_t shift = 16 + d * digit;
        for (const std::uint64_t p : postings)
            spare[c[p >> shift & (buckets - 1)]++] = p;
        postings.swap(spare);
    }
}

// One chunk's keys, shard by shard, each with its songs (within the chunk).
struct ChunkKeys {
    struct Part {
        std::vector<std::uint64_t> keys;
        std::vector<std::uint32_t> ends; // where each key's songs end in songs
        std::vector<std::uint16_t> songs;
    };
    Part shards[shardCount];
};

void indexChunk(const CatalogueView &catalogue, const std::vector<std::uint32_t> &lines,
                std::size_t c, std::size_t chunkSongs, ChunkScratch &scratch, ChunkKeys &out) {
    const std::size_t first = c * chunkSongs;
    const std::size_t last = std::min(first + chunkSongs, lines.size());
    std::vector<std::uint64_t> &postings = scratch.postings;
    postings.clear();
    // Some room over what a song's keys take on the average.
    if (postings.capacity() < (last - first) * 128) {
        postings = {};
        postings.reserve((last - first) * 128);
    }
    char text[lineKept + 1];
    for (std::size_t song = first; song < last; ++song) {
        readSongLine(catalogue, lines[song], text);
        CatalogueLine line;
        parseCatalogueLine(text, line);
        keysOf(line, scratch.keys);
        for (const std::uint64_t k : scratch.keys)
            postings.push_back(k << 16 | (song - first));
    }
    sortPostings(postings, scratch.spare);
    // The keys come in their order, so each shard's do too; a song's same
    // keys stand side by side and are taken once.
    for (std::size_t i = 0; i < postings.size();) {
        const std::uint64_t k = postings[i] >> 16;
        ChunkKeys::Part &part = out.shards[shardOf(k)];
        std::uint64_t previous = 0x10000; // no song of a chunk
        for (; i < postings.size() && postings[i] >> 16 == k; ++i) {
            const std::uint64_t song = postings[i] & 0xFFFF;
            if (song != previous) part.songs.push_back(static_cast<std::uint16_t>(song));
            previous = song;
        }
        part.keys.push_back(k);
        part.ends.push_back(static_cast<std::uint32_t>(part.songs.size()));
    }
}

} // namespace

void packSongs(const std::vector<std::uint32_t> &songs, std::size_t universe,
               std::vector<std::uint8_t> &out) {
    putVarint(out, static_cast<std::uint32_t>(songs.size()));
    const unsigned low = lowBitsOf(songs.size(), universe);
    BitWriter bits{out};
    for (const std::uint32_t song : songs)
        bits.put(song & ((std::uint64_t{1} << low) - 1), static_cast<int>(low));
    bits.endByte();
    std::uint64_t last = 0;
    for (const std::uint32_t song : songs) {
        const std::uint64_t high = std::uint64_t{song} >> low;
        bits.zeros(high - last);
        bits.put(1, 1);
        last = high;
    }
    bits.endByte();
}

IndexedSongs packedSongs(const std::uint8_t *packed, std::size_t universe) {
    IndexedSongs out;
    out.count = getVarint(packed);
    out.packed = packed;
    out.split = true;
    out.lowBits = static_cast<std::uint8_t>(lowBitsOf(out.count, universe));
    return out;
}

void unpackSongs(const IndexedSongs &songs, std::uint32_t *out) {
    if (songs.songs) {
        std::copy(songs.songs, songs.songs + songs.count, out);
    } else if (songs.packed && !songs.split) {
        const std::uint8_t *p = songs.packed;
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < songs.count; ++i)
            out[i] = last += getVarint(p);
    } else if (songs.packed) {
        // The i-th one bit of the high parts stands i places past its song's
        // high part; the low bits are a fixed width each.
        const unsigned low = songs.lowBits;
        const std::uint64_t mask = (std::uint64_t{1} << low) - 1;
        const std::uint8_t *const lows = songs.packed;
        const std::uint8_t *const highs =
            lows + (songs.count * static_cast<std::size_t>(low) + 7) / 8;
        std::size_t i = 0;
        for (std::size_t word = 0; i < songs.count; ++word) {
            for (std::uint64_t ones = load64(highs + 8 * word); ones != 0 && i < songs.count;
                 ones &= ones - 1, ++i) {
                const std::size_t high =
                    word * 64 + static_cast<std::size_t>(std::countr_zero(ones)) - i;
                const std::size_t at = i * static_cast<std::size_t>(low);
                const std::uint64_t lowPart = load64(lows + at / 8) >> (at % 8) & mask;
                out[i] = static_cast<std::uint32_t>(high << low | lowPart);
            }
        }
    } else if (songs.count == 1) {
        out[0] = songs.one;
    }
}

int characterCodes(std::string_view folded, std::uint16_t *codes, int room) {
    int n = 0;
    for (std::size_t i = 0; i < folded.size() && n < room;) {
        const std::size_t length = characterLength(folded, i);
        const auto first = static_cast<unsigned char>(folded[i]);
        codes[n++] =
            length == 2
                ? static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(folded[i + 1]))
                : first;
        i += length;
    }
    return n;
}

RoomIndex::RoomIndex(const CatalogueView &catalogue, std::vector<std::uint32_t> lines,
                     WorkerPool &pool, IndexShape shape)
    : shape_(shape), songCount_(lines.size()), shards_(shardCount),
      onMachines_(roaring_bitmap_create()) {
    // A chunk numbers its songs in 16 bits; a few chunks a thread keep every
    // thread busy however the songs' lines differ in length.
    const std::size_t threads = static_cast<std::size_t>(pool.threads());
    // As many chunks as fill every thread in each of the rounds they take,
    // so that no thread waits on the last chunk of a round.
    const std::size_t rounds =
        std::max<std::size_t>((lines.size() + 65535) / 65536 / threads + 1, 4);
    const std::size_t chunkSongs = std::clamp<std::size_t>(
        shape_.chunkSongs > 0 ? shape_.chunkSongs : lines.size() / (threads * rounds) + 1, 1,
        65536);
    const std::size_t chunks = (lines.size() + chunkSongs - 1) / chunkSongs;
    std::vector<ChunkKeys> made(chunks);
    std::vector<ChunkScratch> scratch(threads);
    // Each shard's number postings (the hash, the song), by their part.
    std::vector<std::array<std::vector<std::uint64_t>, numberParts>> numbers(shardCount);
    pool.run(static_cast<int>(chunks), [&](int c, int hand) {
        indexChunk(catalogue, lines, static_cast<std::size_t>(c), chunkSongs,
                   scratch[static_cast<std::size_t>(hand)], made[static_cast<std::size_t>(c)]);
    });
    // How many songs hold each character at each place, to know which pairs
    // are implied, and which first characters start a column with no quote
    // (a key is in one shard: a shard a task).
    std::vector<std::uint32_t> holdingCharacter(std::size_t{indexPlaceCount} << 16);
    std::vector<std::uint8_t> startsBare(std::size_t{indexPlaceCount} << 16);
    std::array<std::size_t, shardCount> shardSongs{}; // each shard's songs over its keys
    pool.run(shardCount, [&](int s, int) {
        for (const ChunkKeys &chunk : made) {
            const ChunkKeys::Part &part = chunk.shards[s];
            shardSongs[static_cast<std::size_t>(s)] += part.songs.size();
            for (std::size_t i = 0; i < part.keys.size(); ++i) {
                const std::size_t placeCode = part.keys[i] >> 16 & 0x3FFFF;
                if (kindOf(part.keys[i]) == KeyKind::character)
                    holdingCharacter[placeCode] += part.ends[i] - (i == 0 ? 0 : part.ends[i - 1]);
                if (kindOf(part.keys[i]) == KeyKind::bareStart) startsBare[placeCode] = 1;
            }
        }
    });
    // The places of each character that share one set: those where it is
    // in many songs, and in a fair share of its songs over all places.
    std::vector<std::uint8_t> sharing(std::size_t{1} << 16, 0);
    std::vector<std::uint32_t> sharedOf(std::size_t{1} << 16, 0); // its set in shared_
    std::vector<std::uint16_t> sharedCodes;
    const std::size_t shareAt = std::max({shape_.shareFrom, shape_.pairFrom, std::size_t{1}});
    for (std::size_t code = 0; code < sharing.size(); ++code) {
        // The quote is in nearly every column: its sets are runs, a few bytes each.
        if (code == '"') continue;
        std::size_t all = 0;
        for (std::size_t place = 0; place < indexPlaceCount; ++place)
            all += holdingCharacter[place << 16 | code];
        unsigned places = 0;
        int count = 0;
        for (std::size_t place = 0; place < indexPlaceCount; ++place) {
            const std::size_t here = holdingCharacter[place << 16 | code];
            if (here < shareAt || here * shareOfAll < all) continue;
            places |= 1u << place;
            ++count;
        }
        if (count < 2) continue;
        sharing[code] = static_cast<std::uint8_t>(places);
        sharedCodes.push_back(static_cast<std::uint16_t>(code));
    }
    // The biggest first, so that no thread is left with one while the others are done.
    const auto songsOver = [&](std::uint16_t code) {
        std::size_t n = 0;
        for (std::size_t place = 0; place < indexPlaceCount; ++place)
            n += holdingCharacter[place << 16 | code];
        return n;
    };
    std::stable_sort(sharedCodes.begin(), sharedCodes.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return songsOver(a) > songsOver(b); });
    for (std::size_t i = 0; i < sharedCodes.size(); ++i)
        sharedOf[sharedCodes[i]] = static_cast<std::uint32_t>(i);
    shared_.bitmaps.resize(sharedCodes.size());
    shared_.frozenBytes.resize(sharedCodes.size());
    pool.run(static_cast<int>(sharedCodes.size()), [&](int i, int) {
        const std::uint16_t code = sharedCodes[static_cast<std::size_t>(i)];
        std::vector<std::uint32_t> songs;
        // A chunk's songs at any of the places, a bit a song.
        std::array<std::uint64_t, 65536 / 64> inChunk{};
        for (std::size_t c = 0; c < chunks; ++c) {
            for (int place = 0; place < indexPlaceCount; ++place) {
                if (!(sharing[code] >> place & 1u)) continue;
                const std::uint64_t k = key(KeyKind::character, place, code);
                const ChunkKeys::Part &part = made[c].shards[shardOf(k)];
                const auto at = std::lower_bound(part.keys.begin(), part.keys.end(), k);
                if (at == part.keys.end() || *at != k) continue;
                const auto j = static_cast<std::size_t>(at - part.keys.begin());
                for (std::uint32_t n = j == 0 ? 0 : part.ends[j - 1]; n < part.ends[j]; ++n)
                    inChunk[part.songs[n] / 64] |= std::uint64_t{1} << (part.songs[n] % 64);
            }
            for (std::size_t w = 0; w < inChunk.size(); ++w)
                for (; inChunk[w] != 0; inChunk[w] &= inChunk[w] - 1)
                    songs.push_back(static_cast<std::uint32_t>(
                        c * chunkSongs + w * 64 +
                        static_cast<std::size_t>(std::countr_zero(inChunk[w]))));
        }
        roaring_bitmap_t *bits = roaring_bitmap_of_ptr(songs.size(), songs.data());
        roaring_bitmap_run_optimize(bits);
        roaring_bitmap_shrink_to_fit(bits);
        shared_.bitmaps[static_cast<std::size_t>(i)] = bits;
    });
    freeze(shared_);
    // A character's songs are met with another's for each pair they imply,
    // which bitmaps do fastest.
    const std::size_t characterBitmapFrom = std::max<std::size_t>(shape_.bitmapFrom / 8, 1);
    const auto impliedPair = [&](std::uint64_t k) {
        const std::size_t place = k >> 32 & 3;
        return closesColumn(k >> 16 & 0xFFFF, k & 0xFFFF) ||
               (holdingCharacter[place << 16 | (k >> 16 & 0xFFFF)] < shape_.pairFrom &&
                holdingCharacter[place << 16 | (k & 0xFFFF)] < shape_.pairFrom);
    };
    // Each shard's keys over the chunks, in key order, each key's songs
    // gathered chunk after chunk (so in increasing order).
    // The shards with the most songs first, so that no thread is left with
    // a big one while the others are done.
    std::array<int, shardCount> byWork{};
    for (int s = 0; s < shardCount; ++s)
        byWork[static_cast<std::size_t>(s)] = s;
    std::stable_sort(byWork.begin(), byWork.end(), [&](int a, int b) {
        return shardSongs[static_cast<std::size_t>(a)] > shardSongs[static_cast<std::size_t>(b)];
    });
    pool.run(shardCount, [&](int task, int) {
        const int s = byWork[static_cast<std::size_t>(task)];
        // A thread's room for its chunks is let go here, beside the others'.
        if (static_cast<std::size_t>(s) < scratch.size()) scratch[static_cast<std::size_t>(s)] = {};
        Shard &shard = shards_[static_cast<std::size_t>(s)];
        using Next = std::pair<std::uint64_t, std::size_t>; // a chunk's next key, the chunk
        std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
        std::vector<std::size_t> at(chunks, 0);
        for (std::size_t c = 0; c < chunks; ++c)
            if (!made[c].shards[s].keys.empty()) next.emplace(made[c].shards[s].keys[0], c);
        std::vector<std::uint32_t> songs;
        std::vector<std::size_t> holding;
        while (!next.empty()) {
            const std::uint64_t k = next.top().first;
            holding.clear();
            while (!next.empty() && next.top().first == k) {
                holding.push_back(next.top().second);
                next.pop();
            }
            std::sort(holding.begin(), holding.end());
            songs.clear();
            // A start is kept where a column with no quote starts with it:
            // elsewhere the pair of the quote and it stands for it.
            const bool isShared = kindOf(k) == KeyKind::character &&
                                  (sharing[k >> 16 & 0xFFFF] >> (k >> 32 & 3) & 1u);
            const bool dropped = isShared || (kindOf(k) == KeyKind::pair && impliedPair(k)) ||
                                 (kindOf(k) == KeyKind::start && !startsBare[k >> 16 & 0x3FFFF]) ||
                                 kindOf(k) == KeyKind::bareStart;
            for (const std::size_t c : holding) {
                const ChunkKeys::Part &part = made[c].shards[s];
                const std::size_t i = at[c]++;
                const std::uint32_t from = i == 0 ? 0 : part.ends[i - 1];
                for (std::uint32_t j = from; j < part.ends[i] && !dropped; ++j)
                    songs.push_back(static_cast<std::uint32_t>(c * chunkSongs + part.songs[j]));
                if (at[c] < part.keys.size()) next.emplace(part.keys[at[c]], c);
            }
            if (isShared) {
                ++shard.sections[(k >> 32) + 1];
                shard.low.push_back(static_cast<std::uint32_t>(k));
                shard.slots.push_back(aBitmap | sharedBitmap | sharedOf[k >> 16 & 0xFFFF]);
                continue;
            }
            if (dropped) continue;
            if (kindOf(k) == KeyKind::number) {
                const auto hash = static_cast<std::uint32_t>(k);
                std::vector<std::uint64_t> &part =
                    numbers[static_cast<std::size_t>(s)][mixed(hash) >> 26];
                for (const std::uint32_t song : songs)
                    part.push_back(static_cast<std::uint64_t>(hash) << 32 | song);
                continue;
            }
            ++shard.sections[(k >> 32) + 1];
            shard.low.push_back(static_cast<std::uint32_t>(k));
            if (songs.size() >= shape_.bitmapFrom ||
                (kindOf(k) == KeyKind::character && songs.size() >= characterBitmapFrom)) {
                roaring_bitmap_t *bits = roaring_bitmap_of_ptr(songs.size(), songs.data());
                roaring_bitmap_run_optimize(bits);
                roaring_bitmap_shrink_to_fit(bits);
                shard.slots.push_back(aBitmap | static_cast<std::uint32_t>(shard.bitmaps.size()));
                shard.bitmaps.push_back(bits);
                shard.frozenBytes.push_back(0);
            } else if (songs.size() == 1) {
                shard.slots.push_back(oneSong | songs[0]);
            } else if (kindOf(k) == KeyKind::start || kindOf(k) == KeyKind::machine) {
                // Read whole by the ranks of every query that has a text,
                // and by the machines': kept plain, they are few.
                shard.slots.push_back(aList | static_cast<std::uint32_t>(shard.songs.size()));
                shard.songs.push_back(static_cast<std::uint32_t>(songs.size()));
                shard.songs.insert(shard.songs.end(), songs.begin(), songs.end());
            } else {
                shard.slots.push_back(static_cast<std::uint32_t>(shard.packed.size()));
                putSongs(shard.packed, songs);
            }
        }
        for (int i = 0; i < sectionCount; ++i)
            shard.sections[i + 1] += shard.sections[i];
        freeze(shard);
        // Each chunk's part is done with as soon as it is read through.
        for (std::size_t c = 0; c < chunks; ++c)
            made[c].shards[s] = {};
        shard.low.shrink_to_fit();
        shard.slots.shrink_to_fit();
        shard.packed.shrink_to_fit();
        shard.songs.shrink_to_fit();
    });
    // The numbers' songs, bucket by bucket, 16 to 32 a bucket (a number's
    // few candidates are matched whole anyway, and a bigger bucket's songs
    // take fewer bits each), in increasing order, each song once (two of its
    // numbers can share a bucket), packed; a part of the buckets a task.
    std::size_t numberPostings = 0;
    for (const auto &parts : numbers)
        for (const std::vector<std::uint64_t> &each : parts)
            numberPostings += each.size();
    numberBits_ = 6;
    while (numberBits_ < 31 && (std::size_t{1} << numberBits_) * 32 < numberPostings)
        ++numberBits_;
    std::vector<std::uint32_t> buckets(std::size_t{1} << numberBits_, 0); // where each starts
    const std::size_t partBuckets = std::size_t{1} << (numberBits_ - 6);
    std::vector<std::vector<std::uint8_t>> packedParts(numberParts);
    std::vector<std::size_t> postingsOfParts(numberParts);
    pool.run(numberParts, [&](int p, int) {
        const std::size_t first = static_cast<std::size_t>(p) * partBuckets;
        std::vector<std::uint32_t> ends(partBuckets + 1, 0);
        for (const auto &parts : numbers)
            for (const std::uint64_t posting : parts[static_cast<std::size_t>(p)])
                ++ends[bucketOf(static_cast<std::uint32_t>(posting >> 32), numberBits_) - first +
                       1];
        for (std::size_t b = 1; b < ends.size(); ++b)
            ends[b] += ends[b - 1];
        std::vector<std::uint32_t> inBuckets(ends.back());
        std::vector<std::uint32_t> at(ends.begin(), ends.end() - 1);
        for (auto &parts : numbers) {
            for (const std::uint64_t posting : parts[static_cast<std::size_t>(p)])
                inBuckets[at[bucketOf(static_cast<std::uint32_t>(posting >> 32), numberBits_) -
                             first]++] = static_cast<std::uint32_t>(posting);
            parts[static_cast<std::size_t>(p)] = {};
        }
        std::vector<std::uint8_t> &packed = packedParts[static_cast<std::size_t>(p)];
        std::vector<std::uint32_t> bucket;
        for (std::size_t b = 0; b < partBuckets; ++b) {
            bucket.assign(inBuckets.begin() + ends[b], inBuckets.begin() + ends[b + 1]);
            std::sort(bucket.begin(), bucket.end());
            bucket.erase(std::unique(bucket.begin(), bucket.end()), bucket.end());
            buckets[first + b] = static_cast<std::uint32_t>(packed.size());
            packSongs(bucket, songCount_, packed);
            postingsOfParts[static_cast<std::size_t>(p)] += bucket.size();
        }
    });
    numbers = {};
    std::size_t packedBytes = 0;
    for (const std::vector<std::uint8_t> &packed : packedParts)
        packedBytes += packed.size();
    numberPacked_.reserve(packedBytes + 8);
    for (std::size_t p = 0; p < packedParts.size(); ++p) {
        const auto base = static_cast<std::uint32_t>(numberPacked_.size());
        for (std::size_t b = p * partBuckets; b < (p + 1) * partBuckets; ++b)
            buckets[b] += base;
        numberPacked_.insert(numberPacked_.end(), packedParts[p].begin(), packedParts[p].end());
        packedParts[p] = {};
        numberPostings_ += postingsOfParts[p];
    }
    numberPacked_.insert(numberPacked_.end(), 8, 0); // read eight bytes at a time
    numberGroups_.resize(buckets.size() / numberGroup);
    for (std::size_t g = 0; g < numberGroups_.size(); ++g)
        numberGroups_[g] = buckets[g * numberGroup];
    keepLines(lines);
    for (int m = 0; m < machineCount; ++m) {
        if (!(shape_.machines >> m & 1u)) continue;
        const IndexedSongs songs = machine(m);
        if (songs.bits) {
            roaring_bitmap_or_inplace(onMachines_, songs.bits);
        } else {
            std::vector<std::uint32_t> each(songs.count);
            unpackSongs(songs, each.data());
            roaring_bitmap_t *list = roaring_bitmap_of_ptr(each.size(), each.data());
            roaring_bitmap_or_inplace(onMachines_, list);
            roaring_bitmap_free(list);
        }
    }
    // Left as bitsets, not runs: a count against a bitset tests a bit a song.
    countOnMachines(pool);
}

namespace {
constexpr std::uint32_t notCounted = 0xFFFFFFFFu;
} // namespace

void RoomIndex::countOnMachines(WorkerPool &pool) {
    // The keys to count: every character, and each pair with a bitmap at a place.
    for (const Shard &shard : shards_)
        for (int place = 0; place < indexPlaceCount; ++place) {
            const int characters = static_cast<int>(KeyKind::character) * indexPlaceCount + place;
            for (std::uint32_t i = shard.sections[characters]; i < shard.sections[characters + 1];
                 ++i)
                countedKeys_.push_back(shard.low[i]);
            const int pairs = static_cast<int>(KeyKind::pair) * indexPlaceCount + place;
            for (std::uint32_t i = shard.sections[pairs]; i < shard.sections[pairs + 1]; ++i)
                if ((shard.slots[i] & ~slotPlace) == aBitmap) countedKeys_.push_back(shard.low[i]);
        }
    std::sort(countedKeys_.begin(), countedKeys_.end());
    countedKeys_.erase(std::unique(countedKeys_.begin(), countedKeys_.end()), countedKeys_.end());
    countedKeys_.shrink_to_fit();
    counts_.assign(countedKeys_.size(), 0);
    // A task takes every tasks-th key: the busy characters and pairs (the
    // kana's) stand side by side in the keys' order.
    const std::size_t tasks =
        std::min<std::size_t>(countedKeys_.size(), static_cast<std::size_t>(pool.threads()) * 8);
    pool.run(static_cast<int>(tasks), [&](int task, int) {
        std::vector<std::uint32_t> each;
        for (auto i = static_cast<std::size_t>(task); i < countedKeys_.size(); i += tasks) {
            const std::uint32_t codes = countedKeys_[i];
            roaring_bitmap_t *any = roaring_bitmap_create();
            int place = 0;
            for (; place < indexPlaceCount; ++place) {
                const auto at = static_cast<IndexPlace>(place);
                const IndexedSongs songs =
                    (codes & 0xFFFF) == 0 ? character(at, static_cast<std::uint16_t>(codes >> 16))
                                          : pair(at, static_cast<std::uint16_t>(codes >> 16),
                                                 static_cast<std::uint16_t>(codes));
                if (songs.implied) break;
                if (songs.bits) {
                    roaring_bitmap_or_inplace(any, songs.bits);
                } else if (songs.count > 0) {
                    each.resize(songs.count);
                    unpackSongs(songs, each.data());
                    roaring_bitmap_add_many(any, each.size(), each.data());
                }
            }
            // A pair not kept at a place is not counted.
            counts_[i] =
                place < indexPlaceCount
                    ? notCounted
                    : static_cast<std::uint32_t>(roaring_bitmap_and_cardinality(any, onMachines_));
            roaring_bitmap_free(any);
        }
    });
}

long long RoomIndex::countOnMachines(std::uint16_t first, std::uint16_t second) const {
    const std::uint32_t codes = static_cast<std::uint32_t>(first) << 16 | second;
    const auto at = std::lower_bound(countedKeys_.begin(), countedKeys_.end(), codes);
    if (at == countedKeys_.end() || *at != codes) return -1;
    const std::uint32_t count = counts_[static_cast<std::size_t>(at - countedKeys_.begin())];
    return count == notCounted ? -1 : count;
}

// A shard's bitmaps written out one after the other in one buffer, each at
// a multiple of 32 bytes, and each read where it is: one allocation a bitmap
// instead of two a container.
void RoomIndex::freeze(Shard &shard) {
    constexpr std::size_t align = 32;
    std::size_t total = 0;
    for (std::size_t i = 0; i < shard.bitmaps.size(); ++i) {
        shard.frozenBytes[i] =
            static_cast<std::uint32_t>(roaring_bitmap_frozen_size_in_bytes(shard.bitmaps[i]));
        total += (shard.frozenBytes[i] + align - 1) / align * align;
    }
    if (total == 0) return;
    shard.frozen.resize(total + align - 1);
    void *at = shard.frozen.data();
    std::size_t room = shard.frozen.size();
    std::align(align, total, at, room);
    char *next = static_cast<char *>(at);
    for (std::size_t i = 0; i < shard.bitmaps.size(); ++i) {
        roaring_bitmap_frozen_serialize(shard.bitmaps[i], next);
        roaring_bitmap_free(shard.bitmaps[i]);
        shard.bitmaps[i] = roaring_bitmap_frozen_view(next, shard.frozenBytes[i]);
        next += (shard.frozenBytes[i] + align - 1) / align * align;
    }
}

void RoomIndex::keepLines(const std::vector<std::uint32_t> &lines) {
    const std::size_t groups = (lines.size() + lineGroup - 1) / lineGroup;
    lineGroups_.resize(groups);
    lineSteps_.resize(lines.size());
    farGroups_.assign((groups + 63) / 64 + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * lineGroup;
        const std::size_t last = std::min(first + lineGroup, lines.size());
        bool near = true;
        for (std::size_t song = first; song < last; ++song)
            near = near && lines[song] - lines[first] <= 0xFFFF;
        if (near) {
            lineGroups_[g] = lines[first];
            for (std::size_t song = first; song < last; ++song)
                lineSteps_[song] = static_cast<std::uint16_t>(lines[song] - lines[first]);
            continue;
        }
        farGroups_[g / 64] |= std::uint64_t{1} << (g % 64);
        lineGroups_[g] = static_cast<std::uint32_t>(lineFar_.size());
        lineFar_.insert(lineFar_.end(), lines.begin() + static_cast<std::ptrdiff_t>(first),
                        lines.begin() + static_cast<std::ptrdiff_t>(last));
    }
    lineFar_.shrink_to_fit();
}

RoomIndex::~RoomIndex() {
    roaring_bitmap_free(onMachines_);
    for (const roaring_bitmap_t *bits : shared_.bitmaps)
        roaring_bitmap_free(bits);
    for (const Shard &shard : shards_)
        for (const roaring_bitmap_t *bits : shard.bitmaps)
            roaring_bitmap_free(bits);
}

std::size_t RoomIndex::bytes() const {
    std::size_t n = lineGroups_.capacity() * sizeof lineGroups_[0] +
                    lineSteps_.capacity() * sizeof lineSteps_[0] +
                    lineFar_.capacity() * sizeof lineFar_[0] +
                    farGroups_.capacity() * sizeof farGroups_[0];
    for (const IndexKindBytes &kind : bytesByKind())
        n += kind.keyBytes + kind.listBytes + kind.bitmapBytes;
    return n + shards_.capacity() * sizeof shards_[0] + heapBytes(onMachines_) +
           (countedKeys_.capacity() + counts_.capacity()) * sizeof counts_[0];
}

std::size_t RoomIndex::frozenHeapBytes(const Shard &shard, std::size_t i) {
    // The allocation a bitmap read in place makes: the bitmap, its arrays of
    // containers and each container's head; its buffer's bytes, as written.
    const roaring_array_t &ra = shard.bitmaps[i]->high_low_container;
    return sizeof(roaring_bitmap_t) +
           static_cast<std::size_t>(ra.size) *
               (sizeof(void *) + sizeof(std::uint16_t) + 1 + sizeof(array_container_t)) +
           shard.frozenBytes[i];
}

std::vector<IndexKindBytes> RoomIndex::bytesByKind() const {
    std::vector<IndexKindBytes> kinds(std::size(kindNames));
    for (std::size_t k = 0; k < kinds.size(); ++k)
        kinds[k].kind = kindNames[k];
    for (const Shard &shard : shards_) {
        for (int section = 0; section < sectionCount; ++section)
            for (std::uint32_t i = shard.sections[section]; i < shard.sections[section + 1]; ++i) {
                IndexKindBytes &kind = kinds[static_cast<std::size_t>(section / indexPlaceCount)];
                const IndexedSongs songs = ofSlot(shard, shard.slots[i]);
                ++kind.keys;
                kind.keyBytes += sizeof shard.low[0] + sizeof shard.slots[0];
                // A shared set is counted once, below.
                if ((shard.slots[i] & ~slotPlace) == aBitmap && (shard.slots[i] & sharedBitmap))
                    continue;
                kind.postings += songs.count;
                if (songs.bits)
                    kind.bitmapBytes += frozenHeapBytes(shard, shard.slots[i] & slotPlace) +
                                        sizeof(void *) + sizeof(std::uint32_t);
                if (songs.songs) kind.listBytes += (songs.count + 1) * sizeof shard.songs[0];
                if (songs.packed) {
                    const std::uint8_t *p = shard.packed.data() + (shard.slots[i] & slotPlace);
                    for (std::size_t n = songs.count + 1; n > 0; --n)
                        getVarint(p);
                    kind.listBytes += static_cast<std::size_t>(
                        p - (shard.packed.data() + (shard.slots[i] & slotPlace)));
                }
            }
        // The spare room the vectors keep goes to the pairs: most keys are theirs.
        IndexKindBytes &pairs = kinds[static_cast<std::size_t>(KeyKind::pair)];
        std::size_t frozenUsed = 0;
        for (std::size_t b = 0; b < shard.bitmaps.size(); ++b)
            frozenUsed += shard.frozenBytes[b];
        pairs.bitmapBytes += shard.frozen.capacity() - frozenUsed;
        pairs.listBytes += shard.packed.capacity() - shard.packed.size() +
                           (shard.songs.capacity() - shard.songs.size()) * sizeof shard.songs[0];
        pairs.keyBytes += (shard.low.capacity() - shard.low.size()) * sizeof shard.low[0] +
                          (shard.slots.capacity() - shard.slots.size()) * sizeof shard.slots[0];
    }
    IndexKindBytes &characters = kinds[static_cast<std::size_t>(KeyKind::character)];
    for (std::size_t b = 0; b < shared_.bitmaps.size(); ++b) {
        characters.postings += roaring_bitmap_get_cardinality(shared_.bitmaps[b]);
        characters.bitmapBytes +=
            frozenHeapBytes(shared_, b) + sizeof(void *) + sizeof(std::uint32_t);
        characters.bitmapBytes -= shared_.frozenBytes[b];
    }
    characters.bitmapBytes += shared_.frozen.capacity();
    IndexKindBytes &numbers = kinds[static_cast<std::size_t>(KeyKind::number)];
    numbers.keys = numberGroups_.size() * numberGroup;
    numbers.postings = numberPostings_;
    numbers.keyBytes = numberGroups_.capacity() * sizeof numberGroups_[0];
    numbers.listBytes = numberPacked_.capacity();
    return kinds;
}

IndexedSongs RoomIndex::ofSlot(const Shard &shard, std::uint32_t slot) const {
    IndexedSongs out;
    const std::uint32_t place = slot & slotPlace;
    switch (slot & ~slotPlace) {
    case oneSong:
        out.one = place;
        out.count = 1;
        break;
    case aList:
        out.songs = shard.songs.data() + place + 1;
        out.count = shard.songs[place];
        break;
    case aBitmap:
        out.bits =
            place & sharedBitmap ? shared_.bitmaps[place & ~sharedBitmap] : shard.bitmaps[place];
        out.count = roaring_bitmap_get_cardinality(out.bits);
        break;
    default: {
        const std::uint8_t *p = shard.packed.data() + place;
        out.count = getVarint(p);
        out.packed = p;
    }
    }
    return out;
}

IndexedSongs RoomIndex::find(std::uint64_t k) const {
    const Shard &shard = shards_[static_cast<std::size_t>(shardOf(k))];
    const auto section = static_cast<std::size_t>(k >> 32);
    const auto from = shard.low.begin() + shard.sections[section];
    const auto to = shard.low.begin() + shard.sections[section + 1];
    const auto low = static_cast<std::uint32_t>(k);
    const auto at = std::lower_bound(from, to, low);
    if (at == to || *at != low) return {};
    return ofSlot(shard, shard.slots[static_cast<std::size_t>(at - shard.low.begin())]);
}

IndexedSongs RoomIndex::character(IndexPlace place, std::uint16_t code) const {
    return find(key(KeyKind::character, static_cast<int>(place), code));
}

IndexedSongs RoomIndex::pair(IndexPlace place, std::uint16_t first, std::uint16_t second) const {
    IndexedSongs out = find(key(KeyKind::pair, static_cast<int>(place), first, second));
    if (out.count > 0) return out;
    // Not kept, or no song holds it: a character no song holds there says which.
    const std::size_t a = character(place, first).count;
    const std::size_t b = character(place, second).count;
    out.implied = a > 0 && b > 0 &&
                  (closesColumn(first, second) || (a < shape_.pairFrom && b < shape_.pairFrom));
    return out;
}

IndexedSongs RoomIndex::start(IndexPlace place, std::uint16_t code) const {
    // The columns starting with a quote hold one; those starting with a
    // character after it hold the pair of the two (or both characters).
    if (code == '"') return character(place, code);
    const IndexedSongs kept = find(key(KeyKind::start, static_cast<int>(place), code));
    if (kept.count > 0) return kept;
    const IndexedSongs quoted = pair(place, '"', code);
    return quoted.implied ? character(place, code) : quoted;
}

IndexedSongs RoomIndex::number(std::string_view foldedWithoutHyphens) const {
    const std::size_t b =
        bucketOf(static_cast<std::uint32_t>(numberKeyOf(foldedWithoutHyphens)), numberBits_);
    // Step over the buckets before it in its group.
    const std::uint8_t *p = numberPacked_.data() + numberGroups_[b / numberGroup];
    for (std::size_t before = b % numberGroup; before > 0; --before) {
        const std::size_t songs = getVarint(p);
        p = pastSongs(p, songs, lowBitsOf(songs, songCount_));
    }
    return packedSongs(p, songCount_);
}

IndexedSongs RoomIndex::machine(int m) const {
    return find(key(KeyKind::machine, 0, static_cast<std::uint32_t>(m)));
}

const roaring_bitmap_s *RoomIndex::onMachines(std::uint16_t machines) const {
    return machines == shape_.machines ? onMachines_ : nullptr;
}

} // namespace td
