// Song lists as spreadsheets write them: CSV and TSV (RFC 4180 quoting,
// either separator), and the apostrophe a spreadsheet's formula is guarded by.
#pragma once

#include "model/formula_guard.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace songlist {

struct CsvField {
    // The field's characters, doubled quotes made single: the reader's input
    // itself, or own when they differ from it. Good until the input changes.
    std::string_view text;
    bool quoted;     // it was written in double quotes
    std::string own; // the characters of a field with a doubled quote or text after its quotes
};

struct CsvReader {
    std::string_view input; // the list, or the part of it in hand, a byte-order mark dropped
    std::size_t position;   // where the next record starts
    char separator;         // ',' or '\t'
    long line;              // input line the next record starts on
    std::size_t cells = 0;  // the last record's fields, those past mostFields included
};

// Fields of a record that are kept: as wide as a spreadsheet's sheet. The
// rest are read over and counted, so that a row of a million empty cells
// costs no more memory than a short one.
constexpr std::size_t mostFields = 16384;

enum class CsvRead {
    record,      // fields holds the next record
    end,         // the input is used up
    unterminated // a quoted field runs to the end of the input
};

CsvReader csvReader(std::string_view input); // drops a BOM, takes a tab in line 1 for TSV
// startLine gets the input line the record starts on; fields gets the
// first mostFields fields, reader.cells the count of all; their texts stand
// in reader.input (or in the fields) until the next record is read.
CsvRead readCsvRecord(CsvReader &reader, std::vector<CsvField> &fields, long &startLine);
// Appends text as one field, in double quotes when quoted or when it needs them.
void writeCsvField(std::string &out, std::string_view text, char separator, bool quoted);

// The export's guard against formulas and the import's undoing of it, the
// same as the remote's files have.
using td::needsFormulaGuard;
using td::withoutFormulaGuard;

} // namespace songlist
