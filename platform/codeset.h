// The terminal's character encoding, and the Shift-JIS byte classes the
// console needs to keep one screen column per byte.
#pragma once

#include <cstddef>

namespace platform {

enum class Encoding : unsigned char { utf8, shiftJis, other };

struct Codeset {
    Encoding encoding;
    char name[40]; // for iconv; "UTF-8" or "CP932" for the first two
};

// From the locale's codeset name (nl_langinfo(CODESET)). None, or plain
// ASCII, means UTF-8: a modern terminal is UTF-8 even where the locale is "C".
Codeset codesetFor(const char *localeCodeset);

constexpr bool isSjisLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool isSjisTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
constexpr bool isHalfWidthKatakana(unsigned char c) {
    return c >= 0xA1 && c <= 0xDF;
}

// The number of cells a terminal gives the character, as wcwidth says in a
// UTF-8 locale (-1 for a code that is no printable character).
int cellWidth(char32_t character);

// The code point of the UTF-8 sequence at text, and its length in bytes;
// 0 bytes when the sequence is not well formed or cut short.
std::size_t decodeUtf8(const unsigned char *text, std::size_t length, char32_t &character);

} // namespace platform
