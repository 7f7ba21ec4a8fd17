// Where the columns of a catalogue line end. The line parser and the
// catalogue checker (tools/tunedeck-check) both cut lines by these rules.
#pragma once

namespace td {

constexpr int textColumnCount = 8;    // title .. column8, quotes kept
constexpr int numberColumnCount = 10; // one per machine
constexpr int separatorCount = textColumnCount + numberColumnCount;

// The comma that ends the text column whose first byte is first: the first
// comma after that byte that directly follows a double quote, so a comma at
// the first byte never ends it. nullptr when the text's NUL comes first.
// first must not point at the NUL.
constexpr const char *textColumnEnd(const char *first) {
    const char *q = first + 1;
    while (*q != 0 && !(*q == ',' && q[-1] == '"'))
        ++q;
    return *q != 0 ? q : nullptr;
}

// The comma that ends a number column: the next one. nullptr when the text's
// NUL comes first.
constexpr const char *numberColumnEnd(const char *first) {
    const char *q = first;
    while (*q != 0 && *q != ',')
        ++q;
    return *q != 0 ? q : nullptr;
}

} // namespace td
