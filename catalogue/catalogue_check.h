// The catalogue checker: reads a catalogue as the finder does, page by page,
// and lists every line the finder would misread or drop.
#pragma once

#include "catalogue/catalogue_read.h"
#include "catalogue/seen_songs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tdcheck {

struct Finding {
    long line;   // counted from the start of the file, as an editor does
    long offset; // in the file: where the fault is, or where the line starts
    std::string reason;
};

// The songs read, by what makes two songs the same (tdseen::songKey of
// their titles, artists and numbers), kept until the end in 5 bytes a song:
// put in parts by the key's first bits as they are read, each part in file
// order, a song's entry its key's next 28 bits and its line's distance from
// the part's entry before (its line counted from there). At the end each
// part is looked up alone, while it is in the cache, and nothing is sorted
// or copied. Two songs whose 36 bits meet are held to each other's lines,
// read again: each 32nd song's line and offset is marked, and a line's
// offset is found by the line feeds after the mark before it.
//
// A part is held in runs of entries, each run beginning with the number of
// the part's next, taken one after another from one room asked of the
// system once, for as many entries as the file could hold: its pages are
// taken only as entries fill them, and no entry is copied to a bigger vector.
struct SongKeys {
    static constexpr int partBits = 8;
    static constexpr int keptBits = 28; // of the key, after the part's
    static constexpr int gapBits = 12;  // for the distance to the part's line before
    static constexpr std::size_t entryBytes = (keptBits + gapBits) / 8;
    static constexpr std::size_t runEntries = 32;
    static constexpr std::size_t linkBytes = 4; // a run's first: the number of the part's next
    static constexpr std::size_t runBytes = linkBytes + runEntries * entryBytes;
    static constexpr std::size_t markEvery = 32; // songs from one mark to the next
    // Where each part's next entry goes: 24 bytes a part, so that the places
    // of them all stay in the first cache.
    struct Place {
        unsigned char *next = nullptr;   // where its next entry goes, nullptr before any
        unsigned char *runEnd = nullptr; // the end of its last run
        std::uint32_t line = 0;          // the line of its last entry, 0 before any
        std::uint32_t firstRun = 0;      // the number of its first run
    };
    // A marked song: where to start counting line feeds from.
    struct Mark {
        std::uint32_t line;   // its line
        std::uint32_t offset; // its line's offset
    };
    std::vector<Place> places;     // one a part, none until a song is read
    std::vector<Mark> marks;       // each markEvery-th song's, in file order
    unsigned char *room = nullptr; // the runs' room, nullptr until a song is read
    std::size_t roomBytes = 0;     // its size
    std::uint32_t runsUsed = 0;    // runs taken from it
    std::size_t songs = 0;         // songs kept

    SongKeys() = default;
    SongKeys(const SongKeys &) = delete;
    SongKeys &operator=(const SongKeys &) = delete;
    ~SongKeys() { release(); }
    // Asks for room for most songs (throws std::bad_alloc without it).
    void start(std::size_t most);
    // Keeps the song of key on line (after every line kept so far),
    // starting at offset.
    void keep(std::uint64_t key, std::uint32_t line, std::uint32_t offset) {
        if (songs++ % markEvery == 0) marks.push_back(Mark{line, offset});
        Place &place = places[key >> (64 - partBits)];
        std::uint32_t gap = line - place.line;
        if (gap >> gapBits) [[unlikely]]
            gap = skip(place, gap);
        put(place, (key >> (64 - partBits - keptBits) & ((1u << keptBits) - 1)) << gapBits | gap);
        place.line = line;
    }
    void release();

  private:
    void put(Place &place, std::uint64_t entry) {
        if (place.next == place.runEnd) newRun(place);
        std::memcpy(place.next, &entry, entryBytes); // little-endian: its low bytes
        place.next += entryBytes;
    }
    // Entries with a distance of 0 that only move the part's line on, in
    // their upper bits, until gap fits; returns what is left of it.
    std::uint32_t skip(Place &place, std::uint32_t gap);
    void newRun(Place &place);
};

// The checker. Findings go to sink as they are made, in file order; the
// songs listed twice, at checkFinish.
struct CheckPass {
    tdread::ReadPass read; // the reading it is fed by
    std::string_view name; // the file's name, for the advice on converting it
    void *context;         // handed to sink
    void (*sink)(void *context, const Finding &finding);
    long findings; // findings made so far
    long songs;    // lines the finder takes as songs
    bool utf8Said; // the advice on a UTF-8 file has been given
    // What is said of the songs the finder reads (one it never lists, one
    // listed twice), apart from the findings: nullptr to say nothing.
    void (*songSink)(void *context, const Finding &note);
    long noNumber;     // songs with no number on any system
    long duplicates;   // songs the same as an earlier one
    SongKeys songKeys; // each song read, for the songs listed twice
    // Reads up to length bytes of the file from offset into out, for the
    // songs whose keys meet; false when it cannot.
    bool (*readBack)(void *context, long offset, std::size_t length, std::string &out);
    void *readContext; // handed to readBack
    // The hash of songs: tdseen::songKey, or a test's own that makes them meet.
    std::uint64_t (*songKey)(std::string_view title, std::string_view artist,
                             std::string_view numbers);
};

void checkStart(CheckPass &pass, std::string_view name, long fileSize,
                void (*sink)(void *context, const Finding &finding), void *context);
// What is still to be said once the whole file is read: the songs listed twice.
void checkFinish(CheckPass &pass);
// Findings about the file's size alone, before it is read.
void checkSize(CheckPass &pass);

// The findings for a whole file in memory.
std::vector<Finding> checkCatalogue(std::string_view file, std::string_view name,
                                    bool shortcuts = true);
// What is said of the songs in a whole file in memory; songKey, when given,
// is the hash of songs.
std::vector<Finding> songNotes(std::string_view file,
                               std::uint64_t (*songKey)(std::string_view, std::string_view,
                                                        std::string_view) = nullptr);
// word as one word of a shell command line: as it is when plain, else quoted.
std::string shellWord(std::string_view word);
// The number of songs the finder reads from the file.
long songCount(std::string_view file);

} // namespace tdcheck
