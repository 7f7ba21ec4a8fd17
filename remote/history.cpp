/*
 * Merges two sources into one list in memory: sends made by this process, which pass through add()
 * and update(), and lines that others append to a shared CSV file. catchUp() reads the file on
 * from readTo_ and runs at the start of the calls that change or list entries. Lines this process
 * wrote are remembered in ownLines_, so that meeting them in the file adds no second entry. mutex_
 * guards the entries and the file position together, and clear() must move both when it replaces
 * the file.
 */
#include "remote/history.h"

#include "machines/send_history.h"
#include "remote/events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace remote {

namespace {

// The other states, queued and sending, count as waiting: such entries are not in the file, and
// trimming, rereading and clearing all leave them in memory.
bool finished(std::string_view state) {
    return state == td::historySent || state == td::historyFailed || state == td::historyNotSent ||
           state == td::historyCancelled;
}

// A 0 in shape stands for any digit and other characters for themselves. Only the form is tested,
// not whether the month or hour exists.
bool digitsAndMarks(std::string_view t, std::string_view shape) {
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (shape[i] == '0' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i]) return false;
    return true;
}

bool isTime(std::string_view t) {
    return digitsAndMarks(t, "0000-00-00 00:00:00");
}

// An empty result means there is no line to write; update() tests for it.
std::string formatLine(const HistoryEntry &e) {
    const char letter[2] = {e.letter, 0};
    // The order must be that of the td::h... indices by which takeLine() reads the fields back.
    const char *const fields[td::historyColumnCount] = {
        e.time.c_str(),   e.machine.c_str(), letter,          e.number.c_str(), e.title.c_str(),
        e.artist.c_str(), e.singer.c_str(),  e.state.c_str(), e.outcome.c_str()};
    char line[td::historyLineCapacity];
    const std::size_t n = td::formatHistoryLine(fields, line, sizeof line);
    return {line, n};
}

std::string headerLine() {
    char header[td::historyLineCapacity];
    return {header, td::formatHistoryHeader(header, sizeof header)};
}

void report(const SkippedLines &skipped) {
    skipped.report("tunedeck-serve", td::historyFileName);
}

} // namespace

bool History::open(std::string &why) {
    // O_EXCL lets just one process make the file and write the column names; one that comes second
    // gets EEXIST and goes on to read it.
    int fd = ::open(td::historyFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
        const std::string header = headerLine();
        const bool whole =
            ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
        if (::close(fd) != 0 || !whole) {
            why = "cannot write it";
            return false;
        }
    } else if (errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    // Opened once just for the answer: catchUp() returns silently when it cannot open the file, so
    // the reason has to be found here.
    fd = openRegularFile(td::historyFileName, why);
    if (fd < 0) return false;
    ::close(fd);
    const std::lock_guard<std::mutex> hold(mutex_);
    try {
        catchUp();
    } catch (const std::bad_alloc &) {
        why = "there is not enough memory to read it";
        return false;
    }
    return true;
}

// Trims from the front and stops at the first unfinished entry. With 10001 entries and the oldest
// still queued nothing is dropped, and the list may grow past historyKept until that send ends.
void History::keep(HistoryEntry entry) {
    entries_.push_back(std::move(entry));
    // Sends still waiting stay, however many finished after them.
    while (entries_.size() > historyKept && finished(entries_.front().state))
        entries_.pop_front();
}

void History::takeLine(std::string_view line, bool tooLong, long lineNumber,
                       SkippedLines &skipped) {
    // Appends happen in the order lines were queued, so comparing with the front is enough. A
    // match is dropped because its entry is already in memory from add().
    if (!tooLong && !ownLines_.empty() && ownLines_.front() == line) {
        ownLines_.pop_front();
        return;
    }
    // lineNumber counts from the file's start even when reading resumes further on, so a later
    // line is never taken for the names.
    if (lineNumber == 1 && line.starts_with("\"time\"")) return; // the column names
    std::vector<std::string> &f = fields_;
    const char *why = nullptr;
    if (tooLong)
        why = "it is too long";
    else if (!parseCsvLine(line, f))
        why = "a quoted field is not closed";
    else if (f.size() != td::historyColumnCount)
        why = "it does not have 9 fields";
    else if (!cleanUtf8(line))
        why = "it is not UTF-8 text";
    else if (!isTime(f[td::hTime]))
        why = "its time is not YYYY-MM-DD HH:MM:SS";
    else if (!finished(f[td::hState]))
        why = "its state is not sent, failed, not_sent or cancelled";
    for (std::size_t i = 0; why == nullptr && i < f.size(); ++i) {
        if (!cellText(f[i], cell_))
            why = "an escaped byte in it is not UTF-8";
        else
            f[i].swap(cell_);
    }
    // Measured after unescaping, since an escaped character takes more than one byte in the file.
    if (why == nullptr && f[td::hLetter].size() != 1) why = "its letter is not one character";
    if (why != nullptr) {
        skipped.skip(lineNumber, why);
        return;
    }
    // The oldest entry's strings hold the new one once the memory is full,
    // so that a long history is read without asking for memory a line.
    HistoryEntry e{};
    if (entries_.size() >= historyKept && finished(entries_.front().state)) {
        e = std::move(entries_.front());
        entries_.pop_front();
    }
    e.id = nextId_++;
    e.time.assign(f[td::hTime]);
    e.machine.assign(f[td::hMachine]);
    e.letter = f[td::hLetter][0];
    e.number.assign(f[td::hNumber]);
    e.title.assign(f[td::hTitle]);
    e.artist.assign(f[td::hArtist]);
    e.singer.assign(f[td::hSinger]);
    e.state.assign(f[td::hState]);
    e.outcome.assign(f[td::hOutcome]);
    keep(std::move(e));
}

// The caller holds mutex_. When the file cannot be opened the entries stay as they are, and the
// next call tries again.
void History::catchUp() {
    std::string why;
    const int fd = openRegularFile(td::historyFileName, why);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    // If 900 bytes were taken and the file now has 400, position 900 means nothing in it, just as
    // in a file with another inode.
    if (st.st_ino != inode_ || st.st_dev != device_ || st.st_size < readTo_) {
        // Another file under the name (another server cleared it) or one
        // made shorter behind our back: read again from its start, the
        // sends still waiting kept.
        if (readTo_ > 0 || linesRead_ > 0) {
            std::deque<HistoryEntry> waiting;
            for (HistoryEntry &e : entries_)
                if (!finished(e.state)) waiting.push_back(std::move(e));
            entries_.swap(waiting);
            // The finished entries were just dropped, so the lines written here must now be taken
            // as entries like the rest; left in ownLines_, they would be skipped and their sends
            // lost from memory.
            ownLines_.clear();
        }
        readTo_ = 0;
        linesRead_ = 0;
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    if (st.st_size == readTo_) {
        ::close(fd);
        return;
    }
    // Only whole lines: the finder may be half way through its write. What
    // was waiting is put back behind what the file holds before it.
    std::deque<HistoryEntry> waiting;
    // Lifts off the unfinished run at the back, pushing to the front of waiting to keep its order.
    // An unfinished entry with a finished one after it stays where it is.
    while (!entries_.empty() && !finished(entries_.back().state)) {
        waiting.push_front(std::move(entries_.back()));
        entries_.pop_back();
    }
    SkippedLines skipped;
    LineReader lines(fd, readTo_, linesRead_, false);
    std::string_view line;
    bool tooLong = false;
    while (lines.next(line, tooLong)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        takeLine(line, tooLong, lines.lineNumber(), skipped);
    }
    ::close(fd);
    // A line still without its end is not counted, so the next call starts at its first byte and
    // gets it whole.
    readTo_ = lines.consumed();
    linesRead_ = lines.lineNumber();
    for (HistoryEntry &e : waiting)
        entries_.push_back(std::move(e));
    report(skipped);
}

// Called with mutex_ held, and raise() takes the events' own lock inside it. A wake call that came
// back into History would therefore block on itself.
void History::changed() {
    if (events_ == nullptr) return;
    events_->raise(Change::sends);
    events_->raise(Change::history);
}

long History::add(HistoryEntry entry) {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Lines already in the file go in first, so the new send stands after them and has the higher
    // id.
    catchUp();
    entry.id = nextId_++;
    const long id = entry.id;
    keep(std::move(entry));
    changed();
    return id;
}

// An unknown id changes nothing and tells no one. A finished state changes the entry in memory
// first, then appends its line.
void History::update(long id, const std::string &state, const std::string &outcome) {
    const std::lock_guard<std::mutex> hold(mutex_);
    catchUp();
    for (HistoryEntry &e : entries_) {
        if (e.id != id) continue;
        e.state = state;
        e.outcome = outcome;
        // A page woken by this cannot read the list before the append below is over, since
        // newest() needs mutex_.
        changed();
        if (!finished(state)) return;
        const std::string line = formatLine(e);
        if (line.empty()) return;
        // Met again at the file's end, and known there as this one.
        ownLines_.push_back(line.substr(0, line.size() - 1));
        // The line is queued before it is written: were memory to run out after the write, it
        // would later come back as a second entry. If the append fails, the queued copy goes
        // again, or it would stay at the front and hide later ones from the match.
        if (!td::appendToHistory(line.data(), line.size())) {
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
    for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < limit; ++it)
        out.push_back(*it);
    return out;
}

// Looks in memory alone, without catchUp(), so it costs no file access; an entry already trimmed
// is not found.
bool History::entry(long id, HistoryEntry &out) {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (const HistoryEntry &e : entries_)
        if (e.id == id) {
            out = e;
            return true;
        }
    return false;
}

bool History::clear(const std::string &day, std::string &why) {
    if (!day.empty() && !digitsAndMarks(day, "0000-00-00")) {
        why = "the day is not YYYY-MM-DD";
        return false;
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    // The appenders' lock, held while the file is read and replaced: the
    // finder's next line waits, then goes to the new file.
    const int fd = openRegularFile(td::historyFileName, why);
    if (fd < 0) return false;
    // The lock belongs to this descriptor. catchUp() opens the file separately and takes no lock,
    // so calling it below does not wait on this one.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool done = false;
    try {
        // Takes in lines appended before the lock was had; once the position moves to the new file
        // they could not be told from lines already read.
        catchUp();
        // The lines kept go through a buffer, not held whole: a history of
        // any size is cleared in bounded memory.
        long lineCount = 0;
        long long size = 0;
        const auto writeKept = [&](int out) {
            std::string chunk = headerLine();
            lineCount = 1;
            size = 0;
            const auto flush = [&] {
                size += static_cast<long long>(chunk.size());
                const bool ok = writeAll(out, chunk);
                chunk.clear();
                return ok;
            };
            if (!day.empty()) {
                LineReader lines(fd);
                std::string_view line;
                bool tooLong = false;
                std::vector<std::string> f;
                while (lines.next(line, tooLong)) {
                    if (lines.lineNumber() == 1 && line.starts_with("\"time\"")) continue;
                    // A line too long to read is no send; one that cannot be
                    // read is no send of an earlier day: it stays.
                    if (tooLong) continue;
                    // Fixed-width dates compare as text in calendar order. If day is the 10th, a
                    // line from 23:59:59 on the 9th of that month is left out, and one from
                    // 00:00:00 on the 10th stays.
                    if (parseCsvLine(line, f) && !f.empty() && isTime(f[0]) &&
                        std::string_view(f[0]).substr(0, day.size()) < day)
                        continue;
                    chunk.append(line);
                    chunk += '\n';
                    ++lineCount;
                    // Adding up to 64 KiB before a write saves a call a line; the chunk can pass
                    // that by no more than one line.
                    if (chunk.size() >= 65536 && !flush()) return false;
                }
                // A read that broke off looks like the file's end, and without this test the lines
                // after it would be lost from the new file.
                if (lines.failed()) return false;
            }
            return flush();
        };
        struct stat written {};
        done = replaceFile(td::historyFileName, writeKept, 0644, why, &written);
        if (done) {
            // The same rule as for the file, applied to memory, with the sends still waiting kept
            // whatever their day.
            std::deque<HistoryEntry> left;
            for (HistoryEntry &e : entries_)
                if (!finished(e.state) || (!day.empty() && e.time.substr(0, day.size()) >= day))
                    left.push_back(std::move(e));
            entries_.swap(left);
            ownLines_.clear();
            // Position, line count and identity all pass to the new file, so the next catchUp()
            // finds nothing new instead of taking it for a stranger and reading it from the start.
            readTo_ = size;
            linesRead_ = lineCount;
            device_ = written.st_dev;
            inode_ = written.st_ino;
            changed();
        }
    } catch (const std::bad_alloc &) {
        why = "there is not enough memory to read it";
    }
    ::close(fd);
    return done;
}

} // namespace remote
