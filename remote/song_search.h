// The catalogue as the remote searches it: the room's search over the
// catalogue held in memory, texts in UTF-8 on the wire and Shift-JIS inside,
// one answer row a song. Any number of searches run at once, each on the
// catalogue that was serving when it started.
#pragma once

#include "model/criteria.h"
#include "search/room_search.h"
#include "store/catalogue_image.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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

class SongSearch {
  public:
    // threads: for each search (0: the machine's cores).
    explicit SongSearch(CatalogueSource catalogue, int threads = 0);
    // Texts are UTF-8; one that Shift-JIS cannot hold finds nothing. Nothing
    // typed at all finds nothing either.
    SongsFound find(const SongQuery &query);
    // The song machine lists as number, for the history: false when none.
    bool songFor(int machine, const std::string &number, SongRow &row);
    int threads() const { return engine_.threads(); }

  private:
    CatalogueSource catalogue_;
    td::RoomSearch engine_;
};

// GET /api/search: its status and JSON body for the request's parameters
// (names and values in UTF-8), the room's machines in --machines order.
struct SearchReply {
    int status;
    nlohmann::ordered_json body;
};
SearchReply searchReply(SongSearch &songs,
                        const std::vector<std::pair<std::string, std::string>> &parameters,
                        const std::vector<int> &roomMachines);

} // namespace remote
