// Song lists, as spreadsheets write them, and catalogues made from them and
// back: the rules of tunedeck-import and tunedeck-export. Both work as a
// stream: what they hold at a time is bounded by the longest line.
#pragma once

#include "catalogue/list_csv.h"
#include "catalogue/sjis_text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace songlist {

// ---- import ----

struct Message {
    long line;            // input line (import) or catalogue line (export); 0 for none
    bool error;           // an error, else a warning
    std::string text;     // without the file name, the row and the song
    long row = 0;         // the list's row as a spreadsheet shows it, header 1; 0 for none
    std::string song;     // the song's title as the list has it, cut to 20 characters
    bool leftOut = false; // an error about one song, which --skip-bad leaves out
};

struct ImportOptions {
    std::string writer;       // what wrote the catalogue, for its header (ASCII)
    std::string fromEncoding; // the list's encoding as iconv names it; empty to detect it
    // Whatever the catalogue cannot hold is written as near as it can be, with a
    // warning: 〓 for a character without a Shift-JIS form, ＂ for a double quote
    // before a comma, ， for a text's first comma, a space for a control character.
    bool substitute = false;
    bool skipBad = false;        // a song with an error is left out, the rest written
    bool skipDuplicates = false; // a song the same as an earlier one is left out
    bool formulaGuards = true;   // a spreadsheet's apostrophe before a formula is taken off
    long firstRow = 1;           // the row number of the list's first record
    long long listBytes = 0;     // the list's size when known, to size the table of songs met
    // The hash that finds songs listed twice: a test's own makes songs meet.
    std::uint64_t (*songKey)(std::string_view title, std::string_view artist,
                             std::string_view numbers) = nullptr;
};

// The bytes of the largest catalogue the finder loads.
extern const long long largestCatalogue;
// The longest record of a list that is read; a longer one ends the import.
extern const std::size_t longestRecord;

struct ImportState;
struct ImportStateDeleter {
    void operator()(ImportState *state) const;
};

struct Import {
    // Bytes made and not yet taken, header first. They keep coming once the
    // import has failed, for the songs listed twice to be told; they are
    // then not to be written.
    std::string catalogue;
    std::vector<Message> messages;    // said and not yet taken, in input order
    std::vector<std::string> summary; // after importFinish: the encoding, where each column went
    bool failed;                      // errors: nothing is to be written
    bool stopped;                     // the import ended early: read no more
    long songs;                       // song lines made (or that --skip-bad would write)
    long changed;                     // of those, songs cut, substituted or converted
    long leftOut;                     // songs left out: with errors, or duplicates skipped
    long songErrors;                  // songs with errors
    long listErrors;                  // errors not about one song: no song is written
    std::unique_ptr<ImportState, ImportStateDeleter> state; // the pass in hand
    // For a caller that takes catalogue as it grows: puts up to length bytes
    // it took, from offset (the header's first byte 0), in out; false when
    // it cannot. A song whose hash meets an earlier one's is held to that
    // one's line before it is called the same.
    bool (*readTaken)(void *context, long long offset, std::size_t length,
                      std::string &out) = nullptr;
    void *takenContext = nullptr; // handed to readTaken
};

void importStart(Import &import, const ImportOptions &options);
// Takes the next bytes of the list.
void importFeed(Import &import, std::string_view bytes);
// Room for the next bytes of the list, at most length, for the caller to
// read into: in the import's own text once it can be, so that the bytes
// are not copied. importFed hands on the bytes that came; a room not fed
// is taken back by the next call.
char *importRoom(Import &import, std::size_t length);
void importFed(Import &import, std::size_t length);
// A cell of the row row, still to be fed, that the list shows no text in
// (a workbook's formula error): said as a warning about that row's song,
// with the cell's column and what.
void importCellNote(Import &import, long row, std::size_t column, std::string what);
// The end of the list.
void importFinish(Import &import);

// A whole list in memory; catalogue is whole, empty when failed.
Import importSongList(std::string_view input, std::string_view writer);

// ---- export ----

// A row of cells, for an export that is not CSV: false to stop.
using ExportRowSink = bool (*)(void *context, const std::vector<std::string> &cells);

struct Export {
    std::string list; // UTF-8 CSV with a byte-order mark and a header row, not yet taken
    std::vector<Message> messages; // not yet taken
    long songs;                    // rows written
    // When set, the rows (the header's first) go to it as cells, without
    // formula guards, and list stays empty.
    ExportRowSink onRow = nullptr;
    void *rowContext = nullptr;     // handed to onRow
    std::vector<std::string> cells; // the row in hand's cells
};

// Reads an open catalogue of fileSize bytes as the finder does; drain gets
// the list and the messages as they grow (it may take them) and returns
// false to stop. false with errno set when a read fails.
bool exportFile(int fd, long fileSize, Export &out, bool (*drain)(void *context, Export &out),
                void *context);
// A whole catalogue in memory.
Export exportCatalogue(std::string_view file);

} // namespace songlist
