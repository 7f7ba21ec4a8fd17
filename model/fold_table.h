// The folded search's table: which Shift-JIS characters it takes as one.
// Hiragana fold into katakana, half-width katakana into full-width,
// full-width ASCII and the ideographic space into ASCII, capital Latin
// letters into small; a half-width kana and the voiced or semi-voiced mark
// after it fold into one full-width kana. Every other character, kanji,
// small kana, circled and other symbols included, folds into itself. The
// rules are what the Unicode library says for those characters; a test
// holds them to it over every Shift-JIS code.
#pragma once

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

// What code folds into: by a lookup built from foldRules.
SjisCode foldedCode(SjisCode code);
// What the half-width kana and the mark after it fold into; 0 when the two
// stay two characters (a kana with no voiced form, or a lone mark).
SjisCode foldedKanaWithMark(unsigned char kana, unsigned char mark);

} // namespace td
