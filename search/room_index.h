// An index of a catalogue's songs for the room's search. Each song's title,
// artist and their readings are folded as the folded rule folds them, and
// every character of each, and every pair of characters one after the other
// (the quotes that start and end a column among them), points to the songs
// that hold it there, as a compressed set (a Roaring bitmap); so do each
// song number without its hyphens, and each machine a song has a number on.
// A query's candidates are what its characters' sets have in common; each
// candidate is then matched whole by the scan's own rules, so the index only
// narrows. Built once over a catalogue that nothing writes, it is read by any
// number of searches at once.
#pragma once

#include "search/worker_pool.h"
#include "store/catalogue_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct roaring_bitmap_s;

namespace td {

// Where in a song a text is indexed: the box's four places, the readings of
// the title (and of the artist) taken together.
enum class IndexPlace : std::uint8_t { title, titleReading, artist, artistReading };
constexpr int indexPlaceCount = 4;

class RoomIndex {
  public:
    // Indexes every line the scan would read in catalogue, which must stay
    // valid and unwritten while the index is used; lines is the first byte of
    // each of those lines in the scan's order (its song numbers), and pool
    // shares the work.
    RoomIndex(const CatalogueView &catalogue, std::vector<std::uint32_t> lines, WorkerPool &pool);
    ~RoomIndex();
    RoomIndex(const RoomIndex &) = delete;
    RoomIndex &operator=(const RoomIndex &) = delete;

    std::size_t songs() const { return lines_.size(); }
    // Where song's line starts in the catalogue's text.
    std::size_t position(std::uint32_t song) const { return lines_[song]; }
    // The memory the index holds, its sets and its table of lines.
    std::size_t bytes() const;

    // The songs holding a character (its code: one byte, or lead << 8 | trail)
    // at place, or a pair of them one after the other; nullptr: none.
    const roaring_bitmap_s *character(IndexPlace place, std::uint16_t code) const;
    const roaring_bitmap_s *pair(IndexPlace place, std::uint16_t first, std::uint16_t second) const;
    // The songs with a column at place that starts with a character, or with
    // it after the column's opening quote.
    const roaring_bitmap_s *start(IndexPlace place, std::uint16_t code) const;
    // The songs with a number on any machine that is number once both are
    // folded and their hyphens left out (and maybe a few others).
    const roaring_bitmap_s *number(std::string_view foldedWithoutHyphens) const;
    // The songs with a number on machine.
    const roaring_bitmap_s *machine(int machine) const;

  private:
    struct Entry {
        std::uint64_t key;
        roaring_bitmap_s *songs;
    };
    const roaring_bitmap_s *find(std::uint64_t key) const;

    std::vector<std::uint32_t> lines_; // each song's line's first byte
    std::vector<Entry> entries_;       // by key
};

// The codes of a folded text's characters (one byte, or lead << 8 | trail),
// walked as the matcher walks it: at most room of them.
int characterCodes(std::string_view folded, std::uint16_t *codes, int room);

// The key a folded song number is indexed under: its hyphens left out.
std::uint32_t numberKey(std::string_view foldedWithoutHyphens);

} // namespace td
