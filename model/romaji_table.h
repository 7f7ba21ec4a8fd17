// The romaji the room's search reads: every spelling of a syllable a guest
// may type, Hepburn and Kunrei, and its katakana. Each Hepburn spelling is
// what the Unicode library's Latin-Katakana transliteration reads as that
// kana; a Kunrei or keyboard spelling names the Hepburn one it stands for,
// and a test holds both to the library. The rules between syllables (a
// doubled consonant, n, the long-vowel mark) are the reader's, in
// search/romaji.h.
#pragma once

#include <cstddef>

namespace td {

struct RomajiSyllable {
    const char *spelling; // lower case, as typed: "shi", "si"
    const char *kana;     // its katakana in Shift-JIS
    const char *hepburn;  // the Hepburn spelling it stands for; nullptr when it is one
};
extern const RomajiSyllable romajiSyllables[];
extern const std::size_t romajiSyllableCount;
// The longest spelling, in letters.
constexpr std::size_t romajiSpellingMax = 3;

// The kana the rules between syllables write, in Shift-JIS.
inline constexpr char romajiSmallTsu[] = "\x83\x62";  // ッ, for a doubled consonant
inline constexpr char romajiSyllabicN[] = "\x83\x93"; // ン
inline constexpr char romajiLongMark[] = "\x81\x5b";  // ー, for a "-"

} // namespace td
