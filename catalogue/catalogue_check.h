// The catalogue checker: reads a catalogue as the finder does, page by page,
// and lists every line the finder would misread or drop.
#pragma once

#include "catalogue/catalogue_read.h"
#include "catalogue/seen_songs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tdcheck {

struct Finding {
    long line;   // counted from the start of the file, as an editor does
    long offset; // in the file: where the fault is, or where the line starts
    std::string reason;
};

// A song the finder reads, by what makes two songs the same.
struct SongKey {
    std::uint64_t key;  // tdseen::songKey of its title, artist and numbers
    std::int32_t line;  // its line (a catalogue the finder loads has fewer bytes)
    std::int32_t start; // its offset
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
    long noNumber;                 // songs with no number on any system
    long duplicates;               // songs the same as an earlier one
    std::vector<SongKey> songKeys; // each song read, for the songs listed twice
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
// What is said of the songs in a whole file in memory.
std::vector<Finding> songNotes(std::string_view file);
// The number of songs the finder reads from the file.
long songCount(std::string_view file);

} // namespace tdcheck
