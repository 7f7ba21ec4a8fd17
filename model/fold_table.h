// The folded search's table: which Shift-JIS characters it takes as one.
// Hiragana fold into katakana, half-width katakana into full-width,
// full-width ASCII and the ideographic space into ASCII, capital Latin
// letters into small; a half-width kana and the voiced or semi-voiced mark
// after it fold into one full-width kana. Every other character, kanji,
// small kana, circled and other symbols included, folds into itself. The
// rules are what the Unicode library says for those characters; a test
// holds them to it over every Shift-JIS code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace td {

// A character's code: a single byte as it is, a pair as lead << 8 | trail.
using SjisCode = std::uint16_t;

struct FoldRule {
    SjisCode from; // a character that folds
    SjisCode to;   // what it folds into, which folds into itself
};
// By from, each character once.
extern const FoldRule foldRules[];
extern const std::size_t foldRuleCount;

struct MarkRule {
    unsigned char kana; // a half-width kana
    unsigned char mark; // the half-width voiced (DEh) or semi-voiced (DFh) mark after it
    SjisCode to;        // the full-width kana the two fold into
};
extern const MarkRule markRules[];
extern const std::size_t markRuleCount;

// The lookups built from foldRules (by code) and markRules (by the mark,
// voiced then semi-voiced, and the kana's place from A0h); read inline, as
// every character of every text folded is looked up.
extern const std::array<SjisCode, 0x10000> foldLookup;
extern const std::array<std::array<SjisCode, 0x40>, 2> markLookup;

// What code folds into.
inline SjisCode foldedCode(SjisCode code) {
    return foldLookup[code];
}
// What the half-width kana and the mark after it fold into; 0 when the two
// stay two characters (a kana with no voiced form, or a lone mark).
inline SjisCode foldedKanaWithMark(unsigned char kana, unsigned char mark) {
    if (kana < 0xA0 || kana > 0xDF || (mark != 0xDE && mark != 0xDF)) return 0;
    return markLookup[mark - 0xDE][kana - 0xA0];
}

} // namespace td
