// The catalogue as the remote searches it: the finder's own search over the
// pages the finder's loader filled, one search at a time, its rows in UTF-8.
#pragma once

#include "model/criteria.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace remote {

struct SongRow {
    std::string title; // the texts without their enclosing quotes
    std::string artist;
    std::string titleReading;
    std::string artistReading;
    std::string memo;
    int machine;        // its index
    std::string number; // the machine's number for the song
};

struct SongQuery {
    std::string anyText;                      // in the title, the artist or a reading
    std::string criteria[td::criterionCount]; // the finder's eight, by criterion number - 1
    std::vector<int> machines;                // in listing order
    std::size_t limit;                        // rows at most
};

struct SongsFound {
    std::vector<SongRow> rows;
    bool complete; // every row there is: no search stopped at its limit, nothing cut at limit
};

// The exporter's column names for the eight criteria, by criterion number - 1.
inline constexpr const char *criterionColumns[td::criterionCount] = {
    "title",          "title_reading",   "title_reading2", "artist",
    "artist_reading", "artist_reading2", "memo",           "number"};

class SongSearch {
  public:
    SongSearch(std::uint16_t handle, std::int16_t lastPage)
        : handle_(handle), lastPage_(lastPage) {}
    // Texts are UTF-8; one that Shift-JIS cannot hold finds nothing.
    SongsFound find(const SongQuery &query);
    // The song machine lists as number, for the history: false when none.
    bool songFor(int machine, const std::string &number, SongRow &row);

  private:
    std::uint16_t handle_;
    std::int16_t lastPage_;
    std::mutex mutex_; // the search works in the finder's shared tables
};

} // namespace remote
