// The import's pass, shared by its two halves: the reading of the list
// (encodings, records, the header row) and the making of each song's line.
#pragma once

#include "catalogue/column_names.h"
#include "catalogue/seen_songs.h"
#include "catalogue/song_list.h"
#include "model/catalogue_format.h"

#include <array>
#include <cstdint>
#include <deque>
#include <iconv.h>
#include <string>
#include <string_view>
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

// The rows of the songs written, found again from a line's offset when a
// later song is the same: the offset and row of every 32nd song, and each
// song whose row is not the one after the song before (rows without a song
// between them). The lines from a mark to the offset are counted.
struct SongRows {
    static constexpr std::uint32_t marked = 32; // songs from one mark to the next
    struct Mark {
        std::uint32_t offset; // the song's line
        std::uint32_t jumps;  // jumps before it
        long row;             // its row
    };
    struct Jump {
        std::uint32_t song; // its count among the songs written, the first 0
        long row;           // its row
    };
    std::vector<Mark> marks; // one for song 0, 32, 64 and so on
    std::vector<Jump> jumps; // in the order of the songs
    std::uint32_t songs = 0; // written so far
    long lastRow = 0;        // the row of the last one
};

// The longest song line made before it is judged: every text cut to what
// the finder keeps, numbers and memo as long as they are kept.
constexpr std::size_t longestMadeLine = td::textColumnCount * (td::textColumnKept + 1) +
                                        td::machineCount * (td::numberColumnKept + 1) +
                                        td::memoKept;
// Bytes after a line that the song's hash may read (they are never written).
constexpr std::size_t hashReadsPast = 64;

// A song line made and not yet looked for among the songs met, nor written.
struct SongWaiting {
    bool waits = false;     // there is one
    std::uint64_t key = 0;  // its hash
    long line = 0;          // its record's input line
    long row = 0;           // its row
    bool changed = false;   // it was cut, substituted or converted
    std::string_view title; // its title cell, for a message
    std::string ownTitle;   // that cell's bytes, when they are not the list's in hand
    bool named = false;     // messages now are about it, not the record in hand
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
    long long fed;                     // bytes of the list fed so far
    bool roomOpen;                     // importRoom has given room not yet fed
    bool roomInText;                   // that room is at text's end, else raw's
    std::size_t roomAt;                // where it starts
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
    std::array<char, longestMadeLine + 2 + hashReadsPast> songLine; // the line in hand
    std::size_t songLineSize;                                       // its bytes, without its CR LF
    long row;                       // the record in hand's row, the header's 1
    std::string songName;           // its title as messages show it; empty for none
    bool songNamePending;           // songName is still to be made from the record
    bool songChanged;               // it was cut, substituted or converted
    tdseen::SeenSongs seen;         // the songs written so far, by their lines' offsets
    SongRows songRows;              // their rows
    const HalfForms *halfForms;     // halfForms(), asked once
    const std::uint16_t *sjisCodes; // sjisCodeTable(), asked once
    SongWaiting waiting;            // the song line made last, in songLine
    bool seenSized;                 // seen has been sized for the songs expected
    std::deque<CellNote> cellNotes; // notes on cells of rows to come, in row order
};

// A message about the list; an error fails the import.
void say(Import &im, bool error, const std::string &text);
// A message about the song in hand; an error leaves it out, and fails the
// import unless --skip-bad was asked for.
void saySong(Import &im, bool error, const std::string &text);
// Makes songName from the record in hand when it is still to be made.
void nameSong(ImportState &s);
// Makes the song line of the record in hand, or says why not; the line
// waits to be written until settleSong.
void importSong(Import &im);
// Writes the song line waiting, or leaves it out as a duplicate; before any
// other message, and before the list's bytes in hand change.
void settleSong(Import &im);

} // namespace songlist
