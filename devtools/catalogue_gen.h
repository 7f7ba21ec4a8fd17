// Synthetic song catalogues for tests, benchmarks and the sample: Shift-JIS,
// CR LF lines of nineteen columns after a 140-byte header, with invented
// titles and artists (random kana, kanji and ASCII words, never real songs).
// The same options always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace catgen {

struct Options {
    std::uint64_t seed = 1;
    std::size_t songs = 300;
    // Lines the format does not allow, per thousand songs: over 255 bytes,
    // empty, ended by a bare LF, cut before their numbers, numbers too long.
    unsigned oddLinesPerThousand = 0;
};

// The whole file, header included.
std::string generateCatalogue(const Options &options);

} // namespace catgen
