// The criteria tests shared by the scanner and the filter.
#pragma once

#include "model/tables.h"
#include "platform/codeset.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace td {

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
