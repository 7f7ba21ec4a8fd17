// The songs sent, kept in tunedeck-history.csv beside the catalogue: UTF-8
// CSV, a line of column names, then one line a send, appended whole. The
// room's remote makes the file and reads it; the finder only adds its
// successful sends to it, and only while it is there.
//
// Each cell is safe to open in a spreadsheet and comes back as it went in:
// it has the formula guard (model/formula_guard.h), then every control
// character is written as \xHH for each of its UTF-8 bytes and a backslash
// as \\; the reader (remote/csv_line.h) undoes the two in the other order.
#pragma once

#include "model/tables.h"

#include <cstddef>
#include <ctime>

namespace td {

constexpr char historyFileName[] = "tunedeck-history.csv";

constexpr int historyColumnCount = 9;
inline constexpr const char *historyColumns[historyColumnCount] = {
    "time", "machine", "letter", "number", "title", "artist", "singer", "state", "outcome"};
// Each column's place in a line.
enum HistoryColumn : int {
    hTime,
    hMachine,
    hLetter,
    hNumber,
    hTitle,
    hArtist,
    hSinger,
    hState,
    hOutcome
};

// The state column's words.
inline constexpr char historySent[] = "sent";
inline constexpr char historyFailed[] = "failed";
inline constexpr char historyNotSent[] = "not_sent";
inline constexpr char historyCancelled[] = "cancelled";
// The outcome of a send that went through.
inline constexpr char sentWords[] = "送信しました";

// Long enough for every field a send can hold, quotes doubled.
constexpr std::size_t historyLineCapacity = 2048;

// One cell: guarded and escaped as above, in double quotes, quotes inside
// doubled, appended at out[at]. False when it does not fit in capacity.
bool putHistoryCell(const char *text, char *out, std::size_t capacity, std::size_t &at);

// One line: every field a cell as above, a line feed at the end. Returns its
// length; 0 when it does not fit in capacity.
std::size_t formatHistoryLine(const char *const (&fields)[historyColumnCount], char *out,
                              std::size_t capacity);
// The line of column names, formatted the same way.
std::size_t formatHistoryHeader(char *out, std::size_t capacity);

// when as local time, "YYYY-MM-DD HH:MM:SS"; the buffer is NUL-terminated.
void formatHistoryTime(std::time_t when, char (&out)[20]);

// Appends line whole, in one write, when the history file exists and is a
// regular file (a FIFO or a device in its place is refused, never waited
// for); creates nothing. The appends of the finder and of every server are
// taken in turn (a lock on the file), a file that does not end in a line
// feed gets one first, and a write that falls short (a full disk) is taken
// back, so that a torn line costs only itself. False when there is no file
// or the line is not in it.
bool appendToHistory(const char *line, std::size_t length);

// The finder's record of a send that went through: the row's title and
// artist, its machine (by index), the time now.
void recordFinderSend(const ResultRecord &row, int machine);

} // namespace td
