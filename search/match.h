// The criteria tests shared by the scanner and the filter.
#pragma once

#include "model/criteria.h"
#include "model/tables.h"
#include "platform/codeset.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace td {

// How a criterion meets a column: byte for byte, or folded (model/fold_table.h:
// hiragana as katakana, half-width as full-width, full-width ASCII as ASCII,
// Latin letters whatever their case; song numbers also without hyphens).
enum class MatchRule : unsigned char { exact, folded };

// The text of a fixed-width field, up to its NUL or the field's end.
template <std::size_t N> std::string_view fieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// The length of the character at i of text: a lead byte and a trail after it
// are one character, any other byte is one.
std::size_t characterLength(std::string_view text, std::size_t i);

// Whether criterion occurs in field byte for byte, starting on one of the
// field's character boundaries: walking the field from its start, a lead byte
// and its trail are one character, so a match cannot begin on a trail byte.
bool occursIn(std::string_view field, std::string_view criterion);

// Room for any text of up to n bytes folded: a half-width kana becomes two bytes.
constexpr std::size_t foldedRoom(std::size_t n) {
    return 2 * n;
}
// Folds text into out, which has foldedRoom(text.size()) bytes; returns the
// folded text. Its characters begin where text's do, walking it the same way.
std::string_view foldText(std::string_view text, char *out);

// The criteria as one search compares them, taken once at its start.
struct CriteriaTexts {
    MatchRule rule;                        // how the criteria meet the columns
    std::string_view text[criterionCount]; // criterion 1..8 at [0..7], as compared; empty: not set
    bool numberSet; // criterion 8 is set (folded, a lone hyphen is an empty text)
    // The folded texts that text views under the folded rule; criterion 8
    // without its hyphens.
    char folded[criterionCount][foldedRoom(sizeof SearchCriteria::criterion7)];
};

// The criteria as typed now in searchCriteria, for rule.
void takeCriteria(CriteriaTexts &compared, MatchRule rule);

// The same for criteria given as texts, criterion 1..8 at [0..7], each no
// longer than its slot in searchCriteria: for a search that keeps no shared
// table. compared's views point into itself; it is not copied after.
void compareCriteria(CriteriaTexts &compared, const std::string_view (&texts)[criterionCount],
                     MatchRule rule);

// Whether every criterion 1 to 7 that is set occurs in its field of record.
bool meetsTextCriteria(const ResultRecord &record, const CriteriaTexts &compared);

// A song number as the folded rule compares it: folded, its hyphens left
// out. out has foldedRoom(number.size()) bytes.
std::string_view foldNumber(std::string_view number, char *out);

// Whether a machine's song number equals criterion 8 (set): whole, or under
// the folded rule equal once both are folded and their hyphens left out.
bool numberMeets(std::string_view number, const CriteriaTexts &compared);

} // namespace td
