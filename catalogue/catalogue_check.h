// The catalogue checker: reads a catalogue as the finder does, page by page,
// and lists every line the finder would misread or drop.
#pragma once

#include "catalogue/catalogue_read.h"
#include "catalogue/seen_songs.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

// A song the finder reads, by what makes two songs the same: 8 bytes, for
// every song is kept until the end. Two songs whose halves meet are held to
// each other's lines, read again; a song's line is counted only once it is
// found listed twice.
struct SongKey {
    std::uint32_t half;  // the upper half of tdseen::songKey of its title, artist and numbers
    std::uint32_t start; // its line's offset (a catalogue the finder loads has fewer bytes)
};

// The songs read, put in parts by their keys' first bits as they are read,
// each part in file order: at the end each part is looked up alone, while
// it is in the cache, and nothing is sorted or copied. A part is held in
// runs of keys, taken one after another from one room asked of the system
// once, for as many songs as the file could hold: its pages are taken only
// as keys fill them, and no key is copied to a bigger vector.
struct SongKeys {
    static constexpr int partBits = 8;
    static constexpr std::size_t runKeys = 32;
    // Where each part's next key goes: 16 bytes a part, so that the places
    // of them all stay in the first cache.
    struct Place {
        SongKey *next = nullptr;   // where its next key goes
        SongKey *runEnd = nullptr; // the end of its last run
    };
    std::vector<Place> places;                      // one a part, none until a song is read
    std::vector<std::vector<const SongKey *>> runs; // each part's, in file order
    SongKey *room = nullptr;                        // the keys' room, nullptr until a song is read
    std::size_t roomBytes = 0;                      // its size
    std::size_t roomUsed = 0;                       // keys in runs taken from it

    SongKeys() = default;
    SongKeys(const SongKeys &) = delete;
    SongKeys &operator=(const SongKeys &) = delete;
    ~SongKeys() { release(); }
    // Asks for room for most songs (throws std::bad_alloc without it).
    void start(std::size_t most);
    // Keeps a key in its part.
    void keep(const SongKey &key) {
        Place &place = places[key.half >> (32 - partBits)];
        if (place.next == place.runEnd) newRun(place);
        *place.next++ = key;
    }
    void release();

  private:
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
