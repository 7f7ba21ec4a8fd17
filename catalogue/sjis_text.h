// Characters for the import and the export: UTF-8, Shift-JIS (CP932) as
// iconv converts it, and the widths of kana.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace songlist {

constexpr char32_t noCharacter = 0xFFFFFFFF;
constexpr std::uint16_t noCode = 0xFFFE; // in sjisCodeTable: the character has no code
// sjisCodeTable keeps each code as code ^ codeStored: 0 there is "not asked".
constexpr std::uint16_t codeStored = 0xFFFF;
constexpr char32_t halfVoiced = 0xFF9E, halfSemiVoiced = 0xFF9F;

// The character of a Shift-JIS code (a byte, or lead * 256 + trail), or
// noCharacter when it has none.
char32_t characterOfSjis(unsigned code);
// The Shift-JIS code of a character, or -1 when it has none.
int sjisOfCharacter(char32_t character);
// The codes of the BMP's characters asked so far, by character, each ^
// codeStored: noCode for none, 0xFFFF for one not asked yet
// (sjisOfCharacter asks).
const std::uint16_t *sjisCodeTable();

void putUtf8(std::string &out, char32_t c);
std::string encode(std::u32string_view text);
// The characters of UTF-8 text; false with the offset of the first byte
// that starts no character in bad.
bool decodeUtf8(std::string_view utf8, std::u32string &out, std::size_t &bad);
// The offset of the first byte of UTF-8 text that starts no character, or
// npos. A character cut short by the text's end counts as whole when cut.
std::size_t firstNotUtf8(std::string_view text, bool cut);
// The characters of Shift-JIS text; false with the offset of the first
// byte that starts no character in bad.
bool decodeSjis(std::string_view sjis, std::u32string &out, std::size_t &bad);
// Whether text is Shift-JIS throughout; a lead byte cut off by its end counts
// as whole when cut.
bool isSjisText(std::string_view text, bool cut);
// UTF-8 of Shift-JIS bytes; a byte that starts no character becomes U+FFFD.
void utf8OfSjis(std::string_view sjis, std::string &out, bool &replaced);

// Half-width katakana made full-width, a voicing mark joined to its letter.
std::u32string fullWidthKana(std::u32string_view text);
// The half-width forms of U+3000 to U+30FF, made once: kana and marks.
struct HalfForms {
    std::array<std::array<char32_t, 2>, 0x100> of; // up to two half-width characters, 0 for none
};
const HalfForms &halfForms();

std::string codeName(char32_t c); // "U+2661"
// The first bytes of sjis, at most limit, ending on a character boundary.
std::size_t cutLength(std::string_view sjis, std::size_t limit);

} // namespace songlist
