#include "search/room_index.h"

#include "model/catalogue_format.h"
#include "search/match.h"
#include "search/parser.h"
#include "search/room_search.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <cstring>
#include <queue>

namespace td {

namespace {

// A key: what it stands for in its top bits, the place, and one or two codes
// (or a number's hash): 39 bits.
enum class KeyKind : std::uint64_t { character = 0, pair = 1, start = 2, number = 3, machine = 4 };

constexpr std::uint64_t key(KeyKind kind, int place, std::uint32_t a, std::uint32_t b = 0) {
    return static_cast<std::uint64_t>(kind) << 36 | static_cast<std::uint64_t>(place) << 32 |
           static_cast<std::uint64_t>(a & 0xFFFF) << 16 | (b & 0xFFFF);
}

std::uint64_t numberKeyOf(std::string_view foldedWithoutHyphens) {
    std::uint32_t h = 2166136261u;
    for (const char c : foldedWithoutHyphens)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<std::uint64_t>(KeyKind::number) << 36 | h;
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

// The keys of one song, each once.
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
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Sorts by the bits above the song's 16, keeping the songs' order within a
// key: least significant digit first, 12 bits a pass.
void sortPostings(std::vector<std::uint64_t> &postings, std::vector<std::uint64_t> &spare) {
    constexpr int digit = 12;
    constexpr std::size_t buckets = std::size_t{1} << digit;
    spare.resize(postings.size());
    std::vector<std::size_t> count(buckets);
    for (int shift = 16; shift < 64; shift += digit) {
        std::fill(count.begin(), count.end(), 0);
        for (const std::uint64_t p : postings)
            ++count[p >> shift & (buckets - 1)];
        std::size_t sum = 0;
        for (std::size_t &c : count) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        for (const std::uint64_t p : postings)
            spare[count[p >> shift & (buckets - 1)]++] = p;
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
                std::size_t c, std::size_t chunkSongs, ChunkKeys &out) {
    const std::size_t first = c * chunkSongs;
    const std::size_t last = std::min(first + chunkSongs, lines.size());
    // Each posting as its shard, its key and the song's number in the chunk.
    std::vector<std::uint64_t> postings;
    postings.reserve((last - first) * 96);
    std::vector<std::uint64_t> keys;
    char text[lineKept + 1];
    for (std::size_t song = first; song < last; ++song) {
        readSongLine(catalogue, lines[song], text);
        CatalogueLine line;
        parseCatalogueLine(text, line);
        keysOf(line, keys);
        for (const std::uint64_t k : keys)
            postings.push_back(static_cast<std::uint64_t>(shardOf(k)) << 58 | k << 16 |
                               (song - first));
    }
    std::vector<std::uint64_t> spare;
    sortPostings(postings, spare);
    spare = {};
    for (std::size_t i = 0; i < postings.size();) {
        const std::uint64_t k = postings[i] >> 16 & ((std::uint64_t{1} << 42) - 1);
        ChunkKeys::Part &part = out.shards[postings[i] >> 58];
        for (; i < postings.size() && (postings[i] >> 16 & ((std::uint64_t{1} << 42) - 1)) == k;
             ++i)
            part.songs.push_back(static_cast<std::uint16_t>(postings[i] & 0xFFFF));
        part.keys.push_back(k);
        part.ends.push_back(static_cast<std::uint32_t>(part.songs.size()));
    }
}

} // namespace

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
    : shape_(shape), lines_(std::move(lines)), shards_(shardCount),
      onMachines_(roaring_bitmap_create()) {
    // A chunk numbers its songs in 16 bits; a few chunks a thread keep every
    // thread busy however the songs' lines differ in length.
    const std::size_t threads = static_cast<std::size_t>(pool.threads());
    const std::size_t chunkSongs = std::clamp<std::size_t>(
        shape_.chunkSongs > 0 ? shape_.chunkSongs : lines_.size() / (threads * 4) + 1, 1, 65536);
    const std::size_t chunks = (lines_.size() + chunkSongs - 1) / chunkSongs;
    std::vector<ChunkKeys> made(chunks);
    pool.run(static_cast<int>(chunks), [&](int c, int) {
        indexChunk(catalogue, lines_, static_cast<std::size_t>(c), chunkSongs,
                   made[static_cast<std::size_t>(c)]);
    });
    // Each shard's keys over the chunks, in key order, each key's songs
    // gathered chunk after chunk (so in increasing order).
    pool.run(shardCount, [&](int s, int) {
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
            for (const std::size_t c : holding) {
                const ChunkKeys::Part &part = made[c].shards[s];
                const std::size_t i = at[c]++;
                const std::uint32_t from = i == 0 ? 0 : part.ends[i - 1];
                for (std::uint32_t j = from; j < part.ends[i]; ++j)
                    songs.push_back(static_cast<std::uint32_t>(c * chunkSongs + part.songs[j]));
                if (at[c] < part.keys.size()) next.emplace(part.keys[at[c]], c);
            }
            shard.keys.push_back(k);
            if (songs.size() >= shape_.bitmapFrom) {
                roaring_bitmap_t *bits = roaring_bitmap_of_ptr(songs.size(), songs.data());
                roaring_bitmap_run_optimize(bits);
                roaring_bitmap_shrink_to_fit(bits);
                shard.slots.push_back({static_cast<std::uint32_t>(shard.bitmaps.size()),
                                       static_cast<std::uint32_t>(songs.size())});
                shard.bitmaps.push_back(bits);
            } else {
                shard.slots.push_back({static_cast<std::uint32_t>(shard.songs.size()),
                                       static_cast<std::uint32_t>(songs.size())});
                shard.songs.insert(shard.songs.end(), songs.begin(), songs.end());
            }
        }
        // Each chunk's part is done with as soon as it is read through.
        for (std::size_t c = 0; c < chunks; ++c)
            made[c].shards[s] = {};
        shard.keys.shrink_to_fit();
        shard.slots.shrink_to_fit();
        shard.songs.shrink_to_fit();
    });
    for (int m = 0; m < machineCount; ++m) {
        if (!(shape_.machines >> m & 1u)) continue;
        const IndexedSongs songs = machine(m);
        if (songs.bits) {
            roaring_bitmap_or_inplace(onMachines_, songs.bits);
        } else {
            roaring_bitmap_t *list = roaring_bitmap_of_ptr(songs.count, songs.songs);
            roaring_bitmap_or_inplace(onMachines_, list);
            roaring_bitmap_free(list);
        }
    }
    // Left as bitsets, not runs: a count against a bitset tests a bit a song.
}

RoomIndex::~RoomIndex() {
    roaring_bitmap_free(onMachines_);
    for (const Shard &shard : shards_)
        for (roaring_bitmap_t *bits : shard.bitmaps)
            roaring_bitmap_free(bits);
}

std::size_t RoomIndex::bytes() const {
    std::size_t n = lines_.capacity() * sizeof lines_[0];
    for (const Shard &shard : shards_) {
        n += shard.keys.capacity() * sizeof shard.keys[0] +
             shard.slots.capacity() * sizeof shard.slots[0] +
             shard.songs.capacity() * sizeof shard.songs[0];
        for (const roaring_bitmap_t *bits : shard.bitmaps)
            n += roaring_bitmap_size_in_bytes(bits);
    }
    return n + roaring_bitmap_size_in_bytes(onMachines_);
}

IndexedSongs RoomIndex::find(std::uint64_t k) const {
    const Shard &shard = shards_[static_cast<std::size_t>(shardOf(k))];
    const auto at = std::lower_bound(shard.keys.begin(), shard.keys.end(), k);
    if (at == shard.keys.end() || *at != k) return {};
    const Shard::Slot slot = shard.slots[static_cast<std::size_t>(at - shard.keys.begin())];
    if (slot.count >= shape_.bitmapFrom) return {shard.bitmaps[slot.at], nullptr, slot.count};
    return {nullptr, shard.songs.data() + slot.at, slot.count};
}

IndexedSongs RoomIndex::character(IndexPlace place, std::uint16_t code) const {
    return find(key(KeyKind::character, static_cast<int>(place), code));
}

IndexedSongs RoomIndex::pair(IndexPlace place, std::uint16_t first, std::uint16_t second) const {
    return find(key(KeyKind::pair, static_cast<int>(place), first, second));
}

IndexedSongs RoomIndex::start(IndexPlace place, std::uint16_t code) const {
    return find(key(KeyKind::start, static_cast<int>(place), code));
}

IndexedSongs RoomIndex::number(std::string_view foldedWithoutHyphens) const {
    return find(numberKeyOf(foldedWithoutHyphens));
}

IndexedSongs RoomIndex::machine(int m) const {
    return find(key(KeyKind::machine, 0, static_cast<std::uint32_t>(m)));
}

const roaring_bitmap_s *RoomIndex::onMachines(std::uint16_t machines) const {
    return machines == shape_.machines ? onMachines_ : nullptr;
}

} // namespace td
