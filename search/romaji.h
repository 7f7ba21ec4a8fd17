// The one box's text read as romaji: the katakana a guest typing Latin
// letters means, so that "koi" also finds コイ. The search looks for the
// text itself and for each of these readings.
#pragma once

#include <cstddef>
#include <string_view>

namespace td {

// At most this many readings: a text ending in "n" is read both with ン and
// with each kana of the な-row the guest may be starting.
constexpr int romajiReadingsMax = 6;
// Bytes of a reading, NUL included; longer than any column the search
// compares, so a text whose reading does not fit is not read at all.
constexpr std::size_t romajiReadingBytes = 128;

struct RomajiReadings {
    int count = 0; // readings held; 0 when the text is not romaji
    char text[romajiReadingsMax][romajiReadingBytes]{}; // each in Shift-JIS katakana, NUL after it
    std::size_t length[romajiReadingsMax]{};            // each one's bytes, NUL not counted

    std::string_view reading(int k) const { return {text[k], length[k]}; }
};

// The readings of latin: letters of either case, spaces (which join the
// syllables on either side), "-" after a kana for ー and "'" after n. Any
// other byte, a letter that starts no syllable, or nothing complete to read
// gives count 0. An incomplete syllable at the end is left out, so the text
// stays searchable while it is typed ("sak" reads サ).
RomajiReadings romajiReadings(std::string_view latin);

} // namespace td
