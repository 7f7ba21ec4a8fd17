// The catalogue as the remote searches it: the room's search over the
// catalogue held in memory, texts in UTF-8 on the wire and Shift-JIS inside,
// one answer row a song. Any number of searches run at once, each on the
// catalogue that was serving when it started.
#pragma once

#include "model/criteria.h"
#include "search/room_index.h"
#include "search/room_search.h"
#include "store/catalogue_image.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace remote {

// One song for one machine: what a send's history entry and a favourite keep.
struct SongRow {
    std::string title; // the texts without their enclosing quotes
    std::string artist;
    std::string titleReading;
    std::string artistReading;
    std::string memo;
    int machine;        // its index
    std::string number; // the machine's number for the song
};

// One song found, with its numbers on the machines asked for.
struct FoundSong {
    std::string title; // the texts without their enclosing quotes, UTF-8
    std::string artist;
    std::string titleReading;
    std::string artistReading;
    std::string memo;
    std::vector<std::pair<int, std::string>> numbers; // machine and number, in the query's order
};

struct SongQuery {
    std::string anyText;                      // in the title, the artist or a reading; romaji too
    std::string criteria[td::criterionCount]; // the finder's eight, by criterion number - 1
    std::vector<int> machines;                // in listing order
    std::size_t limit = 50;                   // songs at most
    std::size_t offset = 0;                   // songs skipped before them
};

struct SongsFound {
    std::vector<FoundSong> songs;
    std::size_t total = 0;     // songs that match, up to td::exactTotalLimit
    bool totalAtLeast = false; // more match than that
};

// The exporter's column names for the eight criteria, by criterion number - 1.
inline constexpr const char *criterionColumns[td::criterionCount] = {
    "title",          "title_reading",   "title_reading2", "artist",
    "artist_reading", "artist_reading2", "memo",           "number"};

// What /api/search takes.
constexpr std::size_t defaultSearchLimit = 50;
constexpr std::size_t maxSearchLimit = 500;
constexpr std::size_t maxSearchOffset = 100000;
constexpr std::size_t maxSearchText = 128; // bytes of UTF-8 in a parameter

// The catalogue serving now; may be nullptr before one is loaded.
using CatalogueSource = std::function<std::shared_ptr<const td::CatalogueImage>()>;

// A catalogue's index, built for it in the background.
struct IndexedCatalogue {
    std::shared_ptr<const td::CatalogueImage> catalogue; // what it indexes
    std::unique_ptr<const td::RoomIndex> index;          //
};

class SongSearch {
  public:
    // threads: for each search (0: the machine's cores). Each catalogue the
    // source gives is indexed in a thread of this search's own, on every
    // core, the room's machines' songs kept together; until its index is
    // ready it is scanned.
    // Without indexing every search scans (the bench's baseline).
    explicit SongSearch(CatalogueSource catalogue, int threads = 0,
                        std::uint16_t roomMachines = (1u << td::machineCount) - 1,
                        bool indexing = true);
    ~SongSearch();
    SongSearch(const SongSearch &) = delete;
    SongSearch &operator=(const SongSearch &) = delete;
    // Texts are UTF-8; one that Shift-JIS cannot hold finds nothing. Nothing
    // typed at all finds nothing either.
    SongsFound find(const SongQuery &query);
    // The same songs as the engine gives them, lines in Shift-JIS, with
    // every machine of the query each is listed for.
    td::RoomAnswer findLines(const SongQuery &query);
    // The song machine lists as number, for the history: false when none.
    bool songFor(int machine, const std::string &number, SongRow &row);
    int threads() const { return engine_.threads(); }
    // Whether the catalogue serving now is searched through its index.
    bool indexed() const;
    // Waits until the catalogue serving now has its index (tests and benches).
    void waitForIndex();
    // Indexes a catalogue about to take over, in threads started by the
    // caller, so that searches go from the old index to the new one, not to
    // the scan.
    void prepare(const std::shared_ptr<const td::CatalogueImage> &catalogue);

  private:
    // The index builder's loop: each new catalogue the source gives is
    // indexed, the old index dropped first so that its catalogue can go.
    void buildIndexes();
    // Builds catalogue's index and lets it serve, the one before it let go
    // (before the build when oldGoesFirst).
    void index(std::shared_ptr<const td::CatalogueImage> catalogue, bool oldGoesFirst,
               td::WorkerPool &pool);
    std::shared_ptr<const IndexedCatalogue> indexFor(const td::CatalogueImage *catalogue) const;

    CatalogueSource catalogue_;
    td::RoomSearch engine_;
    const std::uint16_t roomMachines_; // whose songs the index keeps together
    std::atomic<std::shared_ptr<const IndexedCatalogue>> indexed_; // the newest index, or null
    // The one before it, while the newest's catalogue is about to take over.
    std::atomic<std::shared_ptr<const IndexedCatalogue>> previous_;
    std::atomic<const td::CatalogueImage *> seen_{nullptr}; // the newest catalogue a search met
    const bool indexing_;                                   // catalogues are indexed at all
    std::mutex buildMutex_;                                 // one index built at a time
    std::mutex builderMutex_;      // guards stopping_ and the builder's waits
    std::condition_variable wake_; // a new catalogue was met, an index is ready, or stop
    bool stopping_ = false;        //
    std::thread builder_;          // the index builder
};

// GET /api/search: its status and JSON body for the request's parameters
// (names and values in UTF-8), the room's machines in --machines order.
struct SearchReply {
    int status;
    std::string body; // JSON text
};
SearchReply searchReply(SongSearch &songs,
                        const std::vector<std::pair<std::string, std::string>> &parameters,
                        const std::vector<int> &roomMachines);

} // namespace remote
