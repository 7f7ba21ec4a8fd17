// The import's pass, shared by its two halves: the reading of the list
// (encodings, records, the header row) and the making of each song's line.
#pragma once

#include "catalogue/column_names.h"
#include "catalogue/seen_songs.h"
#include "catalogue/song_list.h"

#include <array>
#include <cstdint>
#include <deque>
#include <iconv.h>
#include <string>
#include <vector>

namespace songlist {

// How the list's bytes are read.
enum class Coding : unsigned char {
    undecided, // no byte beyond ASCII seen yet: UTF-8 and Shift-JIS read it alike
    utf8,
    sjis,      // CP932
    converted, // by iconv into UTF-8 before it is read
};

struct Column {
    int position;      // 1 for the list's first column
    std::string name;  // as the list names it, in UTF-8
    std::string label; // "column 2 (よみ)", for messages
};

// A cell the list shows no text in, from importCellNote.
struct CellNote {
    long row;           // its row, the header's 1
    std::size_t column; // 0 for the first
    std::string what;   // what it shows, and the fix
};

struct ImportState {
    ImportOptions options;                             // as asked
    Coding coding;                                     // how the bytes are read now
    std::string codingName;                            // for the summary
    std::string codingWhy;                             // how it was chosen, for the summary
    iconv_t converter = reinterpret_cast<iconv_t>(-1); // for Coding::converted
    std::string raw;                   // bytes not yet converted or looked at for a BOM
    bool bomLooked;                    // the first bytes have been looked at
    bool markLooked;                   // the text's first bytes have been looked at for a BOM
    std::string text;                  // read bytes not yet taken as records
    long textLines;                    // line feeds converted so far, for iconv's errors
    CsvReader reader;                  // over text
    bool headerRead;                   // the first row named the columns
    std::array<int, roleCount> source; // list column of each role, -1 for none
    std::vector<Column> columns;       // the list's columns as named in its first row
    std::size_t headerCells;           // cells of the first row, those past mostFields included
    bool readingsAsGiven;              // a second reading column is there: readings as they are
    long line;                         // input line of the record in hand
    long long made;                    // catalogue bytes made, header included
    std::size_t readAgainAt;           // text's size at which a cut-off record is read again
    std::vector<CsvField> fields;      // the record in hand
    std::string halfLabel;             // the label of a reading's half-width column
    bool undecodable;                  // the last field converted had bytes of no character
    std::array<std::string, roleCount> cat; // the catalogue's columns, unquoted
    std::string songLine;                   // the line in hand
    long row;                               // the record in hand's row, the header's 1
    std::string songName;                   // its title as messages show it; empty for none
    bool songNamePending;                   // songName is still to be made from the record
    bool songChanged;                       // it was cut, substituted or converted
    tdseen::SeenSongs seen;                 // the songs written so far, by their rows
    std::deque<CellNote> cellNotes;         // notes on cells of rows to come, in row order
};

// A message about the list; an error fails the import.
void say(Import &im, bool error, const std::string &text);
// A message about the song in hand; an error leaves it out, and fails the
// import unless --skip-bad was asked for.
void saySong(Import &im, bool error, const std::string &text);
// Makes songName from the record in hand when it is still to be made.
void nameSong(ImportState &s);
// Makes the song line of the record in hand, or says why not.
void importSong(Import &im);

} // namespace songlist
