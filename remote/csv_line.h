// The remote's own CSV files, tunedeck-history.csv and
// tunedeck-favourites.csv: a line of fields in double quotes, quotes inside
// doubled (how send_history.h writes them; unquoted fields are taken as they
// stand), each cell guarded and escaped as send_history.h says. Read a line
// at a time, written whole through their links.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace remote {

// False when a quoted field has no closing quote or text follows one.
bool parseCsvLine(std::string_view line, std::vector<std::string> &fields);

// text as one cell, guarded, escaped and quoted as send_history.h writes it.
void appendCell(std::string &out, const std::string &text);

// Whether text is well-formed UTF-8 with no control character.
bool cleanUtf8(std::string_view text);

// A cell's text as it was before it was written: \xHH and \\ undone, then
// the formula guard taken off; a backslash before anything else stands.
// False when the bytes \xHH gave make it no UTF-8 (a hand-made \xFF); the
// cell's own bytes are the caller's to check (cleanUtf8 on the line).
bool cellText(std::string_view cell, std::string &text);

// The file for reading, opened without waiting and refused (-1, with why)
// unless it is a regular file: a FIFO or a device in a file's place must
// not hold the server or the finder. errno stays ENOENT for a missing file.
int openRegularFile(const char *name, std::string &why);

// A file's lines one at a time through a fixed buffer, so that what it
// holds is bounded whatever the file's size. A line longer than maxLine is
// passed over (tooLong) without being kept. The last line counts only when
// it ends in a line feed, unless lastWithoutLineFeed.
class LineReader {
  public:
    static constexpr std::size_t maxLine = 16384;
    // From offset in the file, whose lines before it were linesBefore.
    explicit LineReader(int fd, long long offset = 0, long linesBefore = 0,
                        bool lastWithoutLineFeed = true);
    // False at the end (or a read error: failed()).
    bool next(std::string_view &line, bool &tooLong);
    long lineNumber() const { return lineNumber_; }
    // Bytes up to the end of the last line handed out.
    long long consumed() const { return consumed_; }
    bool failed() const { return failed_; }

  private:
    bool fill();

    int fd_;                    // read from, not owned
    bool lastWithoutLineFeed_;  // a last line with no line feed is handed out
    std::vector<char> buffer_;  // bytes read, not yet handed out from begin_
    std::size_t begin_ = 0;     // the next line's first byte in buffer_
    std::size_t end_ = 0;       // bytes in buffer_
    bool atEnd_ = false;        // the file is read to its end
    bool skipping_ = false;     // inside a line too long to keep
    bool failed_ = false;       // a read failed
    long lineNumber_ = 0;       // of the last line handed out
    long long consumed_ = 0;    // file bytes through the last line handed out
    long long bufferStart_ = 0; // the file offset of buffer_[0]
};

// Bad lines of one read, said on stderr as one line: how many, the first few
// line numbers and the first one's cause.
class SkippedLines {
  public:
    static constexpr int shown = 5;
    void skip(long lineNumber, const char *why);
    long count() const { return count_; }
    // Nothing when no line was skipped.
    void report(const char *program, const char *file) const;

  private:
    long count_ = 0;         // lines skipped
    long first_[shown] = {}; // their first line numbers
    const char *why_ = "";   // the first one's cause
};

// Puts bytes in the place of the file name, whole or not at all: written
// beside the file a chain of links from name ends at (the links stay) under
// a new name made with O_EXCL (a file or link already there is never
// opened), flushed, then renamed over it. The mode of the file replaced is
// kept; a new file gets mode. written, when given, gets the new file's
// identity. False, with why, when nothing was replaced.
bool replaceFile(const std::string &name, std::string_view bytes, mode_t mode, std::string &why,
                 struct stat *written = nullptr);
// The same with the bytes written by write as they come, so that a long file
// need not be held whole; write returns false, errno set, when it failed.
using FileWriter = std::function<bool(int fd)>;
bool replaceFile(const std::string &name, const FileWriter &write, mode_t mode, std::string &why,
                 struct stat *written = nullptr);
// All of bytes to fd; false, errno set, when a write failed.
bool writeAll(int fd, std::string_view bytes);

} // namespace remote
