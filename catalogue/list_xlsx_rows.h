// Where a sheet's XML may be cut into pieces of whole rows, for parsers
// that each take a piece: the rows' tags found past comments, CDATA and
// instructions, which may hold text like a tag.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace songlist::xlsxparts {

// The start of a row's tag and of the rows' end tag, with the sheet's prefix.
struct RowTags {
    std::string row; // "<row", "<x:row"
    std::string end; // "</sheetData", "</x:sheetData"
};

// Where the rows in text, which starts with one, may be cut: before the
// first row's tag at or after least, or at the rows' end tag (end set).
// npos when text holds no cut yet; with whole, text is all there is, and
// its end is the rows' end. The search starts at text's start each time, so
// that markup begun in one call is seen whole in the next.
std::size_t findCut(std::string_view text, const RowTags &tags, std::size_t least, bool whole,
                    bool &end);

// Where the sheet's first row starts in text, its tags set; npos when
// text holds none yet, or when the sheet is one for a single parser
// (single set): a document type, which may declare entities, or an
// encoding other than UTF-8.
std::size_t firstRow(std::string_view text, RowTags &tags, bool &single);

} // namespace songlist::xlsxparts
