// Song lists in UTF-8, as spreadsheets write them, and catalogues made from
// them and back: the rules of tunedeck-import and tunedeck-export.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace songlist {

// ---- CSV and TSV (RFC 4180 quoting, either separator) ----

struct CsvField {
    std::string text; // the field's characters, doubled quotes made single
    bool quoted;      // it was written in double quotes
};

struct CsvReader {
    std::string_view input; // the whole list, a byte-order mark already dropped
    std::size_t position;   // where the next record starts
    char separator;         // ',' or '\t'
    long line;              // input line the next record starts on
};

enum class CsvRead {
    record,      // fields holds the next record
    end,         // the input is used up
    unterminated // a quoted field runs to the end of the input
};

CsvReader csvReader(std::string_view input); // drops a BOM, takes a tab in line 1 for TSV
// startLine gets the input line the record starts on.
CsvRead readCsvRecord(CsvReader &reader, std::vector<CsvField> &fields, long &startLine);
// Appends text as one field, in double quotes when quoted or when it needs them.
void writeCsvField(std::string &out, std::string_view text, char separator, bool quoted);

// ---- import and export ----

struct Message {
    long line;        // input line (import) or catalogue line (export); 0 for none
    bool error;       // an error, else a warning
    std::string text; // without the file name and line
};

struct Import {
    std::string catalogue;         // the whole file, header included; empty when failed
    std::vector<Message> messages; // in input order
    bool failed;                   // errors: nothing is to be written
    long songs;                    // lines written
};

// writer says what wrote the catalogue, in its header (ASCII).
Import importSongList(std::string_view input, std::string_view writer);

struct Export {
    std::string list;              // UTF-8 CSV with a byte-order mark and a header row
    std::vector<Message> messages; // bytes that have no UTF-8 form
    long songs;                    // rows written
};

// file: a whole catalogue, read as the finder reads it.
Export exportCatalogue(std::string_view file);

// The header row's names, in catalogue order.
const std::vector<std::string> &exportColumnNames();

} // namespace songlist
