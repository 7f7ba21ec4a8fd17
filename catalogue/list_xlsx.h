// Song lists kept as Excel workbooks (.xlsx): the first sheet read as rows
// of cells, each cell's text as the sheet holds it, and a list written as a
// workbook whose every cell is text. The zip is read by minizip and the XML
// parts by expat; libxlsxwriter writes. The tools load these from a module
// of their own (xlsx_module.h), so that a CSV run loads none of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace songlist {

// A cell whose value is no text of the owner's, read as empty: the error a
// formula shows (#N/A), or a formula whose value was never saved.
struct XlsxCellNote {
    std::size_t column; // 0 for A
    std::string what;   // for a warning: what the cell shows, and the fix
};

// Reads the first sheet of the workbook at path. Each row with a cell goes
// to onRow with its number as the sheet shows it (1 for the first) and its
// cells from column A, as text, a formula's by the value it shows: a string
// as typed, a number as written (padded to a format of zeros, "00000"), a
// date as yyyy-mm-dd (and hh:mm:ss when it has a time), TRUE or FALSE; an
// empty cell as "", and a cell of notes (an error) too. onRow returns false
// to stop. false, with the cause in error, when the file is no workbook or a
// part of it cannot be read.
using XlsxRowSink = bool (*)(void *context, long row, const std::vector<std::string> &cells,
                             const std::vector<XlsxCellNote> &notes);
bool readXlsx(const std::string &path, XlsxRowSink onRow, void *context, std::string &error);

// A workbook being written at path: one sheet, every cell text, so that a
// spreadsheet keeps 012345 as it is; its first columns columns are text for
// what is typed into them later too. Rows are written as they come, the
// header first, in little memory.
struct XlsxWriterState;
struct XlsxWriter {
    XlsxWriterState *state; // nullptr when it could not be made
    long rows;              // rows written
};
XlsxWriter xlsxStart(const std::string &path, std::size_t columns, std::string &error);
bool xlsxRow(XlsxWriter &writer, const std::vector<std::string> &cells, std::string &error);
// Writes the workbook out and frees it; false with the cause in error.
bool xlsxFinish(XlsxWriter &writer, std::string &error);

// The functions above as the module hands them to the tools. Raise
// xlsxInterface with any change to them, so that a module of another build
// is refused rather than called wrongly.
constexpr int xlsxInterface = 2;
struct XlsxFunctions {
    int interface;                // xlsxInterface as the module was built
    decltype(&readXlsx) read;     // readXlsx
    decltype(&xlsxStart) start;   // xlsxStart
    decltype(&xlsxRow) row;       // xlsxRow
    decltype(&xlsxFinish) finish; // xlsxFinish
};

} // namespace songlist
