// A straightforward search to hold the real one against: the catalogue text
// cut into pages and lines, every line parsed and tested, written for
// plainness only. Reads the criteria and the machine choice from the shared
// tables, like the real search. It keeps its own copies of the format's facts
// (page and line sizes, column widths, the Shift-JIS byte tests) on purpose:
// a fault in the finder's definitions must not reach both searches.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct Row {
    std::string title, titleReading1, titleReading2, artist, artistReading1, artistReading2,
        column7, column8;
    std::array<std::string, 10> numbers;
    std::string memo;
    char mark = 0;
    bool operator==(const Row &) const = default;
};

struct Result {
    int returned = 1;    // what searchCatalogue returns
    int resultCount = 0; // as it leaves it
    // Rows 0..resultCount-1; after a stop at the limit row 0 holds the sentinel title.
    std::vector<Row> rows;
    bool operator==(const Result &) const = default;
};

// text: the catalogue file's bytes after its 140-byte header, as the loader
// spreads them over pages of 16384 bytes. folded: criteria 1 to 7 and the
// columns compared folded (kana, width, Latin case), numbers also without
// hyphens; the rule written here from the code points, apart from the
// finder's table.
Result search(std::string_view text, bool folded = false);

// The real result table in the same form, given what searchCatalogue returned.
Result tableNow(int returned);

std::string describe(const Result &result);

// Shift-JIS text as the reference's folded rule folds it.
std::string fold(const std::string &text);
// A song number as the folded rule compares it: folded, its hyphens left out.
std::string foldNumber(const std::string &number);
// Whether criterion occurs in field, starting on one of its character boundaries.
bool occurs(const std::string &fieldText, const std::string &criterion);

// Every line of text (as for search) in the catalogue's order, parsed;
// nullopt for a line that yields nothing whatever the criteria.
const std::vector<std::optional<Row>> &catalogueLines(std::string_view text);

} // namespace reference
