// The catalogue checker: reads a catalogue as the finder does, page by page,
// and lists every line the finder would misread or drop.
#pragma once

#include "catalogue/catalogue_read.h"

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

// The checker. Findings go to sink as they are made, in file order.
struct CheckPass {
    tdread::ReadPass read; // the reading it is fed by
    std::string_view name; // the file's name, for the advice on converting it
    void *context;         // handed to sink
    void (*sink)(void *context, const Finding &finding);
    long findings; // findings made so far
    long songs;    // lines the finder takes as songs
    bool utf8Said; // the advice on a UTF-8 file has been given
};

void checkStart(CheckPass &pass, std::string_view name, long fileSize,
                void (*sink)(void *context, const Finding &finding), void *context);
// Findings about the file's size alone, before it is read.
void checkSize(CheckPass &pass);

// The findings for a whole file in memory.
std::vector<Finding> checkCatalogue(std::string_view file, std::string_view name,
                                    bool shortcuts = true);
// The number of songs the finder reads from the file.
long songCount(std::string_view file);

} // namespace tdcheck
