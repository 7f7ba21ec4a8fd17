/*
 * Turns CSV text into fields and back, reads files in bounded memory and swaps in new file
 * contents whole. For reading, openRegularFile gives a descriptor that LineReader can cut into
 * lines; parseCsvLine splits a line into raw fields, and cellText undoes the escapes of one field.
 * For writing, appendCell adds cells to a string, and both replaceFile forms end in the same
 * routine, which fills a temporary file and renames it. Failures come back as false or -1, with
 * the cause in why or errno.
 */
#include "remote/csv_line.h"

#include "machines/send_history.h"
#include "model/formula_guard.h"
#include "platform/codeset.h"
#include "util/link_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace remote {

namespace {

// Well-formed UTF-8; with controls false, holding no control character either.
bool utf8(std::string_view text, bool controls) {
    // ASCII bytes are judged here without the decoder. With controls false, a tab or a line feed
    // is refused as well, so a line checked this way must come without its line end.
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
            if (!controls && (byte < 0x20 || byte == 0x7F)) return false;
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t n = platform::decodeUtf8(
            reinterpret_cast<const unsigned char *>(text.data()) + i, text.size() - i, c);
        if (n == 0) return false;
        // The second range, 0x7F to 0x9F, holds the control characters that take two bytes in
        // UTF-8, which the byte test above cannot see.
        if (!controls && (c < 0x20 || (c >= 0x7F && c < 0xA0))) return false;
        i += n;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

bool parseCsvLine(std::string_view line, std::vector<std::string> &fields) {
    // The fields' strings are used again, line after line: a file read a
    // line at a time then asks for no memory in its steady state.
    std::size_t count = 0;
    // Every return goes through here, so that fields left over from a longer earlier line are cut
    // off. After a failure fields still holds what was parsed so far, the broken field included.
    const auto done = [&](bool ok) {
        fields.resize(count);
        return ok;
    };
    std::size_t at = 0;
    // Each pass takes one field, and a comma always promises another: "a," gives "a" and an empty
    // field, and an empty line gives one empty field.
    for (;;) {
        if (count == fields.size()) fields.emplace_back();
        std::string &field = fields[count++];
        field.clear();
        if (at < line.size() && line[at] == '"') {
            ++at;
            // Copies up to each quote, then looks one byte further to tell a doubled quote from
            // the closing one. For "a""b",c it appends a, sees the pair and adds one quote,
            // appends b, and stops at the quote before the comma: the field is a"b.
            for (;;) {
                const std::size_t quote = line.find('"', at);
                if (quote == std::string_view::npos) return done(false);
                field.append(line.substr(at, quote - at));
                at = quote + 1;
                if (at < line.size() && line[at] == '"') {
                    field += '"';
                    ++at;
                    continue;
                }
                break;
            }
            if (at < line.size() && line[at] != ',') return done(false);
        } else {
            const std::size_t comma = line.find(',', at);
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            field.append(line.substr(at, end - at));
            at = end;
        }
        if (at >= line.size()) return done(true);
        ++at; // the comma
    }
}

void appendCell(std::string &out, const std::string &text) {
    // The widest a cell can grow: four bytes for each, and the quotes.
    std::vector<char> cell(text.size() * 4 + 4);
    std::size_t at = 0;
    // The call moves at on from 0, so afterwards it is the number of bytes to append.
    td::putHistoryCell(text.c_str(), cell.data(), cell.size(), at);
    out.append(cell.data(), at);
}

bool cleanUtf8(std::string_view text) {
    return utf8(text, false);
}

// The cell must not be a view into text, which is cleared before the cell is read. On a false
// return text holds the undone bytes all the same.
bool cellText(std::string_view cell, std::string &text) {
    text.clear();
    bool escaped = false; // a byte came from \xHH
    for (std::size_t i = 0; i < cell.size();) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
            if (cell[i + 1] == '\\') {
                text += '\\';
                i += 2;
                continue;
            }
            // Both digits must be there and be hexadecimal: \x41 becomes A, while \x4 at the end
            // or \xZZ falls through and is copied as it stands, backslash first.
            if (cell[i + 1] == 'x' && i + 3 < cell.size()) {
                const int high = hexDigit(cell[i + 2]);
                const int low = hexDigit(cell[i + 3]);
                if (high >= 0 && low >= 0) {
                    text += static_cast<char>(high * 16 + low);
                    escaped = true;
                    i += 4;
                    continue;
                }
            }
        }
        text += cell[i++];
    }
    // Only the length of the result matters: if it is shorter, a guard stood in front, and one
    // byte is erased in place.
    const std::string_view bare = td::withoutFormulaGuard(text);
    if (bare.size() != text.size()) text.erase(0, 1);
    // Checked over the whole text and not at each escape, since one character may come from
    // several: \xC3 alone is malformed, but \xC3\xA9 together make é.
    return !escaped || utf8(text, true);
}

int openRegularFile(const char *name, std::string &why) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the type
    // is checked afterwards.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Kept aside because strerror may change errno, which the caller reads to tell a missing
        // file from other failures.
        const int error = errno;
        why = std::strerror(error);
        errno = error;
        return -1;
    }
    struct stat info {};
    // Asks the open descriptor, not the name, so the file checked is the one that will be read
    // even if the name changes hands in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode)    ? "it is a folder, not a file"
              : S_ISFIFO(info.st_mode) ? "it is a FIFO, not a regular file"
                                       : "it is not a regular file";
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// consumed_ and bufferStart_ both begin at offset, so consumed() is right before any line has been
// read.
LineReader::LineReader(int fd, long long offset, long linesBefore, bool lastWithoutLineFeed)
    : fd_(fd), lastWithoutLineFeed_(lastWithoutLineFeed), buffer_(maxLine * 4),
      lineNumber_(linesBefore), consumed_(offset), bufferStart_(offset) {}

// Moves the unread bytes to the front, which invalidates any view into the buffer, and then reads
// once behind them. bufferStart_ grows by the bytes dropped, so bufferStart_ + end_ stays the file
// offset to read next. pread leaves the descriptor's own position alone.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        bufferStart_ += static_cast<long long>(begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_,
                                  bufferStart_ + static_cast<long long>(end_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed_ = true;
        if (n <= 0) {
            atEnd_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        return true;
    }
}

// The view points into the buffer and holds only until the next call. It leaves out the line feed
// but keeps a carriage return before it.
bool LineReader::next(std::string_view &line, bool &tooLong) {
    for (;;) {
        const char *from = buffer_.data() + begin_;
        const auto *lf = static_cast<const char *>(std::memchr(from, '\n', end_ - begin_));
        if (lf != nullptr || (atEnd_ && lastWithoutLineFeed_ && (end_ > begin_ || skipping_))) {
            const std::size_t length =
                lf != nullptr ? static_cast<std::size_t>(lf - from) : end_ - begin_;
            tooLong = skipping_;
            line = tooLong ? std::string_view() : std::string_view(from, length);
            skipping_ = false;
            begin_ += length + (lf != nullptr ? 1 : 0);
            consumed_ = bufferStart_ + static_cast<long long>(begin_);
            ++lineNumber_;
            return true;
        }
        // An unfinished last line is left out of consumed_ here, so a later reader started at
        // consumed() sees that line from its beginning.
        if (atEnd_) return false;
        // This also keeps room in the buffer: at most maxLine bytes of its four times maxLine are
        // kept, so pread is not asked for zero bytes, whose answer of 0 would pass for the end of
        // the file.
        if (end_ - begin_ > maxLine) {
            // Passed over, not kept: only its end is looked for.
            skipping_ = true;
            begin_ = end_;
        }
        fill();
    }
}

// why is kept as a pointer, not copied, so the text must live until report has run; a string
// literal does.
void SkippedLines::skip(long lineNumber, const char *why) {
    if (count_ < shown) first_[count_] = lineNumber;
    if (count_ == 0) why_ = why;
    ++count_;
}

void SkippedLines::report(const char *program, const char *file) const {
    if (count_ == 0) return;
    std::string numbers;
    for (long i = 0; i < count_ && i < shown; ++i)
        numbers += (i > 0 ? ", " : "") + std::to_string(first_[i]);
    // With seven lines skipped, the five numbers kept are followed by the ellipsis, while the
    // count still says 7.
    if (count_ > shown) numbers += ", …";
    std::fprintf(stderr, "%s: %s: %ld line%s skipped, at line%s %s; %s%s\n", program, file, count_,
                 count_ == 1 ? "" : "s", count_ == 1 ? "" : "s", numbers.c_str(),
                 count_ == 1 ? "" : "the first: ", why_);
}

bool writeAll(int fd, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 sets no errno, yet callers turn errno into words, so it is given one.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool replaceFile(const std::string &name, std::string_view bytes, mode_t mode, std::string &why,
                 struct stat *written) {
    return replaceFile(
        name, [bytes](int fd) { return writeAll(fd, bytes); }, mode, why, written);
}

bool replaceFile(const std::string &name, const FileWriter &write, mode_t mode, std::string &why,
                 struct stat *written) {
    std::string target;
    if (!util::linkTarget(name, target, why)) return false;
    struct stat old {};
    bool keepMode = false;
    // When stat fails the target counts as new and gets mode.
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            why = "it is not a regular file";
            return false;
        }
        keepMode = true;
    }
    // A name of our own beside the target, made here or not used at all: a
    // link left under it by someone else is never followed.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // In the target's own directory, since rename cannot move a file across file systems.
        temporary = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        // Only a name already taken is worth another attempt; any other error would come back for
        // the next name too.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // fchmod sets the old mode exactly, where the mode given to open is cut by the umask. If it
    // fails, the writer is not called.
    bool done = (!keepMode || ::fchmod(fd, old.st_mode & 07777) == 0) && write(fd);
    // On the disk before it takes the name: a power cut leaves one file whole.
    done = done && ::fsync(fd) == 0 && (written == nullptr || ::fstat(fd, written) == 0);
    // Saved before close and unlink can overwrite it, so that why tells the first failure.
    int error = errno;
    if (::close(fd) != 0 && done) done = false, error = errno;
    if (done && ::rename(temporary.c_str(), target.c_str()) != 0) done = false, error = errno;
    if (!done) {
        ::unlink(temporary.c_str());
        why = std::strerror(error);
    }
    return done;
}

} // namespace remote
