// The criteria tests shared by the scanner and the filter.
#pragma once

#include "model/tables.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace td {

// Shift-JIS: a lead byte takes the next byte as its trail when that byte can be one.
constexpr bool isLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool isTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// The text of a fixed-width field, up to its NUL or the field's end.
template <std::size_t N> std::string_view fieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// Whether criterion occurs in field byte for byte, starting on one of the
// field's character boundaries: walking the field from its start, a lead byte
// and its trail are one character, so a match cannot begin on a trail byte.
bool occursIn(std::string_view field, std::string_view criterion);

// Whether every criterion 1 to 7 that is set occurs in its field of record.
bool meetsTextCriteria(const ResultRecord &record);

} // namespace td
