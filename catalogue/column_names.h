// The columns of a song list: the names a list may give each catalogue
// column, and the names the export writes.
#pragma once

#include "model/catalogue_format.h"

#include <string>
#include <string_view>
#include <vector>

namespace songlist {

// What a column of the list fills in the catalogue.
enum Role : int {
    title = 0,
    titleReading = 1,
    titleReading2 = 2,
    artist = 3,
    artistReading = 4,
    artistReading2 = 5,
    extra1 = 6,
    extra2 = 7,
    firstNumber = td::textColumnCount, // machine i is firstNumber + i
    memo = td::separatorCount,
    roleCount = td::separatorCount + 1,
    unknown = -1
};

// A column name as the list writes it, for comparing: trimmed, full-width
// letters and digits half-width, half-width kana full-width, hiragana as
// katakana, lower case.
std::string normalName(std::string_view utf8);
// The role a list's column name stands for, or unknown.
Role roleOf(const std::string &name);
// The catalogue's name of a role, as the export writes it.
const std::string &roleName(int role);
// The header row's names, in catalogue order.
const std::vector<std::string> &exportColumnNames();

} // namespace songlist
