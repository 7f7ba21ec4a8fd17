/*
 * Merges two sources of sends into one list: those added by this process and the lines that appear
 * in the history file. catchUp() reads on from the byte where it last stopped and hands each whole
 * line to takeLine(); add, update and newest run it first, under the mutex that guards all the
 * state. A finished send is appended to the file and its text also queued, so that it is
 * recognised, not listed twice, when reading reaches it. catchUp() and takeLine() do not lock, so
 * their caller must hold the mutex.
 */
#include "remote/history.h"

#include "machines/send_history.h"
#include "remote/csv_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace remote {

namespace {

// Only these states go into the file or are accepted from it; queued and sending exist in memory
// alone.
bool finished(const std::string &state) {
    return state == td::historySent || state == td::historyFailed || state == td::historyNotSent;
}

bool isTime(const std::string &t) {
    if (t.size() != 19) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Builds the expected pattern by position: '-' at 4 and 7, a blank at 10, ':' at 13 and
        // 16, and '0' meaning any digit. Only the shape is checked, so a month of 99 passes.
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != want) return false;
    }
    return true;
}

std::string formatLine(const HistoryEntry &e) {
    // The formatter takes C strings, so the single letter needs a terminating zero.
    const char letter[2] = {e.letter, 0};
    const char *const fields[td::historyColumnCount] = {
        e.time.c_str(),   e.machine.c_str(), letter,          e.number.c_str(), e.title.c_str(),
        e.artist.c_str(), e.singer.c_str(),  e.state.c_str(), e.outcome.c_str()};
    char line[td::historyLineCapacity];
    const std::size_t n = td::formatHistoryLine(fields, line, sizeof line);
    return {line, n};
}

} // namespace

bool History::open(std::string &why) {
    // O_EXCL lets only the one who makes the file write the column names; EEXIST is the usual case
    // and no error.
    int fd = ::open(td::historyFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
        char header[td::historyLineCapacity];
        const std::size_t n = td::formatHistoryHeader(header, sizeof header);
        const bool whole = ::write(fd, header, n) == static_cast<ssize_t>(n);
        if (::close(fd) != 0 || !whole) {
            why = "cannot write it";
            return false;
        }
    } else if (errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    // Opened only to find out whether it can be read: catchUp() returns silently when it cannot,
    // and the reason would be lost.
    fd = ::open(td::historyFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    const std::lock_guard<std::mutex> hold(mutex_);
    catchUp();
    return true;
}

void History::takeLine(std::string_view line, long lineNumber) {
    // Comparing with the front is enough, because own lines are met in the order they were
    // appended. Lines of the finder in between do not match and are taken as new entries.
    if (!ownLines_.empty() && ownLines_.front() == line) {
        ownLines_.pop_front();
        return;
    }
    if (lineNumber == 1 && line.starts_with("\"time\"")) return; // the column names
    std::vector<std::string> f;
    const char *why = nullptr;
    if (!parseCsvLine(line, f))
        why = "a quoted field is not closed";
    else if (f.size() != td::historyColumnCount)
        why = "it does not have 9 fields";
    else if (!cleanUtf8(line))
        why = "it is not UTF-8 text";
    else if (!isTime(f[td::hTime]))
        why = "its time is not YYYY-MM-DD HH:MM:SS";
    else if (f[td::hLetter].size() != 1)
        why = "its letter is not one character";
    else if (!finished(f[td::hState]))
        why = "its state is not sent, failed or not_sent";
    if (why != nullptr) {
        std::fprintf(stderr, "tunedeck-serve: %s:%ld: line skipped: %s\n", td::historyFileName,
                     lineNumber, why);
        return;
    }
    entries_.push_back({nextId_++, f[td::hTime], f[td::hMachine], f[td::hLetter][0], f[td::hNumber],
                        f[td::hTitle], f[td::hArtist], f[td::hSinger], f[td::hState],
                        f[td::hOutcome]});
}

void History::catchUp() {
    const int fd = ::open(td::historyFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= readTo_) {
        // A file made shorter behind our back is read again from its start.
        if (st.st_size < readTo_) readTo_ = 0, linesRead_ = 0;
        ::close(fd);
        return;
    }
    std::string text(static_cast<std::size_t>(st.st_size - readTo_), '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), readTo_);
    ::close(fd);
    if (n <= 0) return;
    text.resize(static_cast<std::size_t>(n));
    // Only whole lines: the finder may be half way through its write.
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) break;
        // The line is passed without its line feed, the form in which ownLines_ holds its texts.
        takeLine(std::string_view(text).substr(start, lf + 1 - start - 1), ++linesRead_);
        start = lf + 1;
    }
    // Moves only past the last line feed: of 250 bytes whose last line feed is at offset 199, 200
    // are taken and the other 50 are read again next time.
    readTo_ += static_cast<std::int64_t>(start);
}

long History::add(HistoryEntry entry) {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Sends already in the file get their ids first, which keeps the list in the order of its ids.
    catchUp();
    entry.id = nextId_++;
    entries_.push_back(std::move(entry));
    return entries_.back().id;
}

void History::update(long id, const std::string &state, const std::string &outcome) {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Has to come before the loop: it may grow entries_, which would leave the reference e
    // dangling.
    catchUp();
    for (HistoryEntry &e : entries_) {
        if (e.id != id) continue;
        e.state = state;
        e.outcome = outcome;
        if (!finished(state)) return;
        const std::string line = formatLine(e);
        // Nothing to append; the entry keeps its finished state in memory.
        if (line.empty()) return;
        // Met again at the file's end, and known there as this one.
        ownLines_.push_back(line.substr(0, line.size() - 1));
        if (!td::appendToHistory(line.data(), line.size())) {
            // Takes back the text just queued. Left there, it would never be met, would stay at
            // the front and would keep later own lines from being recognised.
            ownLines_.pop_back();
            std::fprintf(stderr, "tunedeck-serve: %s: cannot add the send of %s %s\n",
                         td::historyFileName, e.machine.c_str(), e.number.c_str());
        }
        return;
    }
}

std::vector<HistoryEntry> History::newest(std::size_t limit) {
    const std::lock_guard<std::mutex> hold(mutex_);
    catchUp();
    std::vector<HistoryEntry> out;
    // Entries are stored oldest first, so walking backwards gives the newest; a limit of 0 gives
    // an empty list.
    for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < limit; ++it)
        out.push_back(*it);
    return out;
}

bool History::entry(long id, HistoryEntry &out) {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Searches memory without catching up, as an id exists only once its entry is in the list.
    for (const HistoryEntry &e : entries_)
        if (e.id == id) {
            out = e;
            return true;
        }
    return false;
}

} // namespace remote
