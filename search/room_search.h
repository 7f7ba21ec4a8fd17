// The search for many callers at once (the room's remote): a query is a
// value, its answer is a value, and the catalogue is read through a view that
// nothing writes, so any number of queries run together with no lock. One
// pass over the pages a query, split into parts that a pool of threads
// shares; one answer row a song. It tests lines as the finder's scan does
// (the same page walk rules, parser and criteria tests) but keeps no shared
// table.
#pragma once

#include "model/criteria.h"
#include "model/tables.h"
#include "search/match.h"
#include "search/room_index.h"
#include "search/worker_pool.h"
#include "store/catalogue_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// Where the one box's text was found, best first; a song's rank is the best
// place any of the box's texts takes in it. "Starts": at the column's first
// character after its opening quote.
enum class FoundIn : std::uint8_t {
    titleStart,
    title,
    titleReadingStart, // either title reading
    titleReading,
    artistStart,
    artist,
    artistReadingStart, // either artist reading
    artistReading,
};
constexpr int foundInCount = 8;

// One search. Texts are Shift-JIS.
struct RoomQuery {
    // The one box: the text as typed and its other spellings (its kana
    // readings); a song holds the box's text when it holds any of them.
    // None: the box is empty. One with a zero byte or a line feed finds nothing.
    std::vector<std::string> anyText;
    // The finder's eight criteria, by criterion number - 1, with its
    // meanings; empty: not set. One longer than the finder's slot for it
    // finds nothing.
    std::string criteria[criterionCount];
    std::uint16_t machines = 0;        // the machines to list, bit i machine i
    MatchRule rule = MatchRule::exact; // how texts meet the columns
    std::size_t limit = 50;            // songs at most in the answer
    std::size_t offset = 0;            // songs skipped before them
};

// Counts of matching songs are exact up to this; above it, "at least".
constexpr std::size_t exactTotalLimit = 100000;

struct RoomSong {
    CatalogueLine line; // the song's line as the parser cuts it (orderMark unset)
    FoundIn rank;       // titleStart when the box is empty
    std::uint16_t
        machines; // the query's machines it is listed for: a number (equal to criterion 8)
};

struct RoomAnswer {
    std::vector<RoomSong> songs; // songs offset .. offset + limit - 1 in rank and catalogue order
    std::size_t total = 0;       // songs that match, up to exactTotalLimit
    bool totalAtLeast = false;   // more than exactTotalLimit match: total is that limit
    bool byIndex = false;        // answered from an index's sets, not by a scan
};

class RoomSearch {
  public:
    // threads: how many threads scan one query (0: the machine's cores).
    // pagesPerPart: how many catalogue pages a part holds (0: chosen from the
    // catalogue's size and the threads); parts end only at page edges.
    explicit RoomSearch(int threads = 0, std::size_t pagesPerPart = 0);

    int threads() const { return pool_.threads(); }

    // Safe to call from any number of threads at once; the view must stay
    // valid and unwritten until it returns. With an index of that catalogue,
    // a query its sets can narrow is answered from its candidates (the same
    // answer); any other is scanned.
    RoomAnswer find(const CatalogueView &catalogue, const RoomQuery &query,
                    const RoomIndex *index = nullptr);

    // The first byte of every line the scan reads, in its order: an index's songs.
    std::vector<std::uint32_t> linePositions(const CatalogueView &catalogue);
    WorkerPool &pool() { return pool_; }

  private:
    WorkerPool pool_;
    std::size_t pagesPerPart_;
};

// The one box's texts for what a guest typed (Shift-JIS): the text itself,
// then its kana readings when it is romaji ("koi" also finds コイ).
std::vector<std::string> boxTexts(std::string_view typed);

// The line that starts at position as the scan keeps it, into line
// (NUL-terminated): joined over page edges, a zero byte hiding the rest of
// its page, cut to what the finder keeps.
void readSongLine(const CatalogueView &catalogue, std::size_t position, char (&line)[lineKept + 1]);

// The machine's cores, at least 1.
int coreCount();

} // namespace td
