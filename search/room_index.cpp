#include "search/room_index.h"

#include "model/catalogue_format.h"
#include "search/match.h"
#include "search/parser.h"
#include "search/room_search.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace td {

namespace {

// A key: what it stands for in its top bits, the place, and one or two codes.
enum class KeyKind : std::uint64_t { character = 0, pair = 1, start = 2, number = 3, machine = 4 };

constexpr std::uint64_t key(KeyKind kind, int place, std::uint32_t a, std::uint32_t b = 0) {
    return static_cast<std::uint64_t>(kind) << 36 | static_cast<std::uint64_t>(place) << 32 |
           static_cast<std::uint64_t>(a & 0xFFFF) << 16 | (b & 0xFFFF);
}
constexpr std::uint64_t numberKeyOf(std::uint32_t hash) {
    return static_cast<std::uint64_t>(KeyKind::number) << 36 | hash;
}

// Songs a chunk holds: as many as one container of a Roaring bitmap, so that
// the chunks' sets of one key never share a container and join by appending.
constexpr std::size_t chunkSongs = 65536;
// Keys are shared out over this many shards a thread for the joining.
constexpr int shardsPerThread = 4;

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
        keys.push_back(numberKeyOf(numberKey(foldNumber(columnOf(line.numbers[m]), folded))));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

std::uint32_t shardOf(std::uint64_t k, int shards) {
    const std::uint64_t h = k * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>((h >> 32) % static_cast<std::uint64_t>(shards));
}

// One chunk's sets, each shard's keys in increasing order.
struct ChunkSets {
    std::vector<std::vector<std::pair<std::uint64_t, roaring_bitmap_t *>>> shards;
};

// The songs of chunk c: parsed, their keys taken, and a set made of each
// key's songs, in key order (its songs come in increasing order).
void indexChunk(const CatalogueView &catalogue, const std::vector<std::uint32_t> &lines,
                std::size_t c, int shards, ChunkSets &out) {
    const std::size_t first = c * chunkSongs;
    const std::size_t last = std::min(first + chunkSongs, lines.size());
    // Each posting as key << 16 | the song's place in the chunk.
    std::vector<std::uint64_t> postings;
    postings.reserve((last - first) * 48);
    std::vector<std::uint64_t> keys;
    char text[lineKept + 1];
    for (std::size_t song = first; song < last; ++song) {
        readSongLine(catalogue, lines[song], text);
        CatalogueLine line;
        parseCatalogueLine(text, line);
        keysOf(line, keys);
        for (const std::uint64_t k : keys)
            postings.push_back(k << 16 | (song - first));
    }
    std::sort(postings.begin(), postings.end());
    out.shards.assign(static_cast<std::size_t>(shards), {});
    std::vector<std::uint32_t> songs;
    for (std::size_t i = 0; i < postings.size();) {
        const std::uint64_t k = postings[i] >> 16;
        songs.clear();
        for (; i < postings.size() && postings[i] >> 16 == k; ++i)
            songs.push_back(static_cast<std::uint32_t>(first + (postings[i] & 0xFFFF)));
        roaring_bitmap_t *set = roaring_bitmap_of_ptr(songs.size(), songs.data());
        out.shards[shardOf(k, shards)].emplace_back(k, set);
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

std::uint32_t numberKey(std::string_view foldedWithoutHyphens) {
    std::uint32_t h = 2166136261u;
    for (const char c : foldedWithoutHyphens)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

RoomIndex::RoomIndex(const CatalogueView &catalogue, std::vector<std::uint32_t> lines,
                     WorkerPool &pool)
    : lines_(std::move(lines)) {
    const std::size_t chunks = (lines_.size() + chunkSongs - 1) / chunkSongs;
    const int shards = pool.threads() * shardsPerThread;
    std::vector<ChunkSets> made(chunks);
    pool.run(static_cast<int>(chunks), [&](int c, int) {
        indexChunk(catalogue, lines_, static_cast<std::size_t>(c), shards,
                   made[static_cast<std::size_t>(c)]);
    });
    // Each shard's keys joined over the chunks, in chunk order: the later
    // chunk's containers all come after the earlier's.
    std::vector<std::vector<Entry>> joined(static_cast<std::size_t>(shards));
    pool.run(shards, [&](int s, int) {
        std::unordered_map<std::uint64_t, std::vector<roaring_bitmap_t *>> parts;
        for (ChunkSets &chunk : made)
            for (const auto &[k, set] : chunk.shards[static_cast<std::size_t>(s)])
                parts[k].push_back(set);
        std::vector<Entry> &out = joined[static_cast<std::size_t>(s)];
        out.reserve(parts.size());
        for (auto &[k, sets] : parts) {
            roaring_bitmap_t *all =
                sets.size() == 1
                    ? sets[0]
                    : roaring_bitmap_or_many(sets.size(),
                                             const_cast<const roaring_bitmap_t **>(sets.data()));
            if (sets.size() > 1)
                for (roaring_bitmap_t *set : sets)
                    roaring_bitmap_free(set);
            roaring_bitmap_run_optimize(all);
            roaring_bitmap_shrink_to_fit(all);
            out.push_back({k, all});
        }
    });
    std::size_t count = 0;
    for (const auto &shard : joined)
        count += shard.size();
    entries_.reserve(count);
    for (auto &shard : joined)
        entries_.insert(entries_.end(), shard.begin(), shard.end());
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry &a, const Entry &b) { return a.key < b.key; });
}

RoomIndex::~RoomIndex() {
    for (const Entry &e : entries_)
        roaring_bitmap_free(e.songs);
}

std::size_t RoomIndex::bytes() const {
    std::size_t n = lines_.capacity() * sizeof lines_[0] + entries_.capacity() * sizeof(Entry);
    for (const Entry &e : entries_)
        n += roaring_bitmap_size_in_bytes(e.songs);
    return n;
}

const roaring_bitmap_s *RoomIndex::find(std::uint64_t k) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), k,
                                     [](const Entry &e, std::uint64_t v) { return e.key < v; });
    return at != entries_.end() && at->key == k ? at->songs : nullptr;
}

const roaring_bitmap_s *RoomIndex::character(IndexPlace place, std::uint16_t code) const {
    return find(key(KeyKind::character, static_cast<int>(place), code));
}

const roaring_bitmap_s *RoomIndex::pair(IndexPlace place, std::uint16_t first,
                                        std::uint16_t second) const {
    return find(key(KeyKind::pair, static_cast<int>(place), first, second));
}

const roaring_bitmap_s *RoomIndex::start(IndexPlace place, std::uint16_t code) const {
    return find(key(KeyKind::start, static_cast<int>(place), code));
}

const roaring_bitmap_s *RoomIndex::number(std::string_view foldedWithoutHyphens) const {
    return find(numberKeyOf(numberKey(foldedWithoutHyphens)));
}

const roaring_bitmap_s *RoomIndex::machine(int m) const {
    return find(key(KeyKind::machine, 0, static_cast<std::uint32_t>(m)));
}

} // namespace td
