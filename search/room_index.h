// An index of a catalogue's songs for the room's search. Each song's title,
// artist and their readings are folded as the folded rule folds them, and
// every character of each, and every pair of characters one after the other
// (the quotes that start and end a column among them), points to the songs
// that hold it there; so do the first character of each column, each song
// number without its hyphens, and each machine a song has a number on. A
// pair of two characters that few songs hold there is not kept, nor a
// character and the quote that closes its column: the songs holding both
// stand for it; nor is a first character that no column
// without its opening quote starts with: the quote's pair with it stands
// for it. A character that many songs hold at several places keeps one set
// for those places: the songs holding it at any of them. The songs of a key
// are a compressed set (a Roaring bitmap) when they are many, else their
// numbers in order, most of them packed. A query's candidates are what its
// characters' sets have in common; each candidate is then matched whole by
// the scan's own rules, so the index only narrows. Built once over a
// catalogue that nothing writes, it is read by any number of searches at once.
#pragma once

#include "search/worker_pool.h"
#include "store/catalogue_image.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct roaring_bitmap_s;

namespace td {

// Where in a song a text is indexed: the box's four places, the readings of
// the title (and of the artist) taken together.
enum class IndexPlace : std::uint8_t { title, titleReading, artist, artistReading };
constexpr int indexPlaceCount = 4;

// The songs a key points to, by their numbers (their lines' order).
struct IndexedSongs {
    const roaring_bitmap_s *bits = nullptr; // when they are many
    const std::uint32_t *songs = nullptr;   // else each, in increasing order,
    const std::uint8_t *packed = nullptr;   //   or packed, seven bits a byte (unpackSongs),
                                            //   or split in two parts (packSongs)
    std::uint32_t one = 0;                  //   or this one song, when none of the three
    std::size_t count = 0;                  // how many, any way
    bool split = false;                     // packed is split in two parts
    std::uint8_t lowBits = 0;               //   with these low bits kept of each song
    // A pair not kept: both its characters are in few songs at the place, or
    // the second is a closing quote, and the songs holding both hold it
    // (count is 0, the rest unset).
    bool implied = false;
};

// The songs of a list, whichever way it is kept (not bits), into out's
// first songs.count places, in increasing order.
void unpackSongs(const IndexedSongs &songs, std::uint32_t *out);

// Songs in increasing order, each below universe, packed onto out as the
// numbers' buckets are: their count; the low bits of each, as many for every
// song as the universe over the count takes; then the rest of each as the
// distance from the one before, in unary (so many zero bits, then a one).
// Some two bits a song over the entropy of a random list, where seven-bit
// bytes take whole bytes a step. packedSongs: the list packed at packed, as
// unpackSongs reads it, which loads eight bytes at a time: eight bytes must
// follow the last list.
void packSongs(const std::vector<std::uint32_t> &songs, std::size_t universe,
               std::vector<std::uint8_t> &out);
IndexedSongs packedSongs(const std::uint8_t *packed, std::size_t universe);

// Where an index's memory goes, for one kind of key.
struct IndexKindBytes {
    const char *kind = "";       // what its keys stand for
    std::size_t keys = 0;        // how many keys
    std::size_t postings = 0;    // how many songs over all its keys
    std::size_t keyBytes = 0;    // the keys and their slots
    std::size_t listBytes = 0;   // the keys' lists
    std::size_t bitmapBytes = 0; // the keys' bitmaps, as the heap holds them
};

// How the index is laid out; the answers are the same whatever it is (tests
// make both small).
struct IndexShape {
    std::size_t chunkSongs = 0;     // songs built as one piece, at most 65536; 0: a few a thread
    std::size_t bitmapFrom = 2048;  // a key of this many songs keeps a bitmap, of fewer a list
    std::uint16_t machines = 0x3FF; // the machines whose songs together are kept as one set
    std::size_t pairFrom = 4096;    // a pair is kept when a character of it is in this many
                                    //   songs at the place; else it is implied
    std::size_t shareFrom = 4096;   // a character in this many songs (and pairFrom) at two
                                    //   places or more keeps one set of their songs for them
};

class RoomIndex {
  public:
    // Indexes every line the scan would read in catalogue, which must stay
    // valid and unwritten while the index is used; lines is the first byte of
    // each of those lines in the scan's order (its song numbers), and pool
    // shares the work.
    RoomIndex(const CatalogueView &catalogue, std::vector<std::uint32_t> lines, WorkerPool &pool,
              IndexShape shape = {});
    ~RoomIndex();
    RoomIndex(const RoomIndex &) = delete;
    RoomIndex &operator=(const RoomIndex &) = delete;

    std::size_t songs() const { return songCount_; }
    // Where song's line starts in the catalogue's text.
    std::size_t position(std::uint32_t song) const {
        const std::size_t g = song / lineGroup;
        if (farGroups_[g / 64] >> (g % 64) & 1) return lineFar_[lineGroups_[g] + song % lineGroup];
        return lineGroups_[g] + lineSteps_[song];
    }
    // The memory the index holds: its keys, its sets and its table of lines
    // (a bitmap's containers as allocated, not as written out).
    std::size_t bytes() const;
    // The same, kind of key by kind of key (the table of lines left out).
    std::vector<IndexKindBytes> bytesByKind() const;

    // The songs holding a character (its code: one byte, or lead << 8 | trail)
    // at place (or at any of the places that share its set), or a pair of
    // them one after the other (or implied: those holding both characters
    // there hold it).
    IndexedSongs character(IndexPlace place, std::uint16_t code) const;
    IndexedSongs pair(IndexPlace place, std::uint16_t first, std::uint16_t second) const;
    // The songs with a column at place that starts with a character, or with
    // it after the column's opening quote (and maybe others).
    IndexedSongs start(IndexPlace place, std::uint16_t code) const;
    // The songs with a number on any machine that is number once both are
    // folded and their hyphens left out (and maybe a few others).
    IndexedSongs number(std::string_view foldedWithoutHyphens) const;
    // The songs with a number on machine.
    IndexedSongs machine(int machine) const;
    // The songs with a number on any of machines (bit i machine i), when
    // the index keeps that set (the shape's machines); else nullptr.
    const roaring_bitmap_s *onMachines(std::uint16_t machines) const;
    // How many songs on the shape's machines hold a character (second 0) or
    // a pair of them at any place, when the index keeps that count: for
    // every character, and for the pairs whose songs at some place are a
    // bitmap. -1: not kept.
    long long countOnMachines(std::uint16_t first, std::uint16_t second = 0) const;

  private:
    // One shard's keys. A key's top bits (what it stands for and its place)
    // pick its section, and its low 32 bits are kept, in increasing order
    // within each section: low[sections[k] .. sections[k + 1]). Each key's
    // slot says where its songs are (its top two bits say how, the rest
    // where): a song of its own; a bitmap, bitmaps[where] (or a character's
    // set that its places share, shared_'s); a plain list at
    // songs[where]; else packed at packed[where]: their count, the first song
    // and each next song's distance from the one before, seven bits a byte.
    static constexpr int sectionCount = 20;
    struct Shard {
        std::uint32_t sections[sectionCount + 1] = {};
        std::vector<std::uint32_t> low;
        std::vector<std::uint32_t> slots;
        std::vector<std::uint8_t> packed;
        std::vector<std::uint32_t> songs;              // a plain list: its count, then its songs
        std::vector<const roaring_bitmap_s *> bitmaps; // each read in place from frozen
        std::vector<std::uint32_t> frozenBytes;        // each one's bytes there
        std::vector<char> frozen;                      // the bitmaps written out
    };
    static void freeze(Shard &shard);
    void keepLines(const std::vector<std::uint32_t> &lines);
    static std::size_t frozenHeapBytes(const Shard &shard, std::size_t i);
    IndexedSongs find(std::uint64_t key) const;
    IndexedSongs ofSlot(const Shard &shard, std::uint32_t slot) const;

    IndexShape shape_;
    // Each song's line's first byte, by groups of lineGroup songs: the
    // group's first line and each line's distance from it; or, for a group
    // whose lines lie 64 KiB or more apart, where its lines are in lineFar_.
    static constexpr std::size_t lineGroup = 16;
    std::size_t songCount_ = 0;
    std::vector<std::uint32_t> lineGroups_;
    std::vector<std::uint16_t> lineSteps_;
    std::vector<std::uint32_t> lineFar_;
    std::vector<std::uint64_t> farGroups_; // a bit a group: its lines are in lineFar_
    std::vector<Shard> shards_;            // keys shared out by their hash
    Shard shared_; // the characters' sets shared by their places: bitmaps alone
    // The song numbers' hashes in buckets by their top bits: each bucket's
    // songs are split in two parts (packSongs), one bucket after the other,
    // in numberPacked_; numberGroups_[g] is where bucket g * 16 starts.
    int numberBits_ = 0;
    std::vector<std::uint32_t> numberGroups_;
    std::vector<std::uint8_t> numberPacked_;
    std::size_t numberPostings_ = 0; // the songs over all buckets
    roaring_bitmap_s *onMachines_;   // the songs on the shape's machines
    // countOnMachines's counts by first << 16 | second, in increasing order.
    std::vector<std::uint32_t> countedKeys_;
    std::vector<std::uint32_t> counts_;
    void countOnMachines(WorkerPool &pool);
};

// The codes of a folded text's characters (one byte, or lead << 8 | trail),
// walked as the matcher walks it: at most room of them.
int characterCodes(std::string_view folded, std::uint16_t *codes, int room);

} // namespace td
