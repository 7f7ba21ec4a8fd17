/*
 * Keeps the favourites in memory, where lookups are answered, and rewrites the CSV file whole
 * whenever the list changes. A change is built as a new list, written to disk, and only then moved
 * into place, so a failed write leaves memory as it was. One mutex guards the list and the
 * rewriting; write() does not lock, and counts on add and remove holding the mutex. open() appends
 * to the list, so it is meant to run once, before the first change.
 */
#include "remote/favourites.h"

#include "remote/csv_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace remote {

namespace {

constexpr int columnCount = 5;
// The column order here is also the order of the fields in open() and write(); the three have to
// change together.
constexpr char header[] = "\"singer\",\"machine\",\"number\",\"title\",\"artist\"";

void putField(std::string &out, const std::string &text) {
    out += '"';
    for (char c : text) {
        // Quotes are doubled, which parseCsvLine undoes on reading.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Singer, machine and number identify a favourite. Title and artist are left out, so a song whose
// title now reads differently still counts as the same one.
bool same(const Favourite &a, const std::string &singer, const std::string &machine,
          const std::string &number) {
    return a.singer == singer && a.machine == machine && a.number == number;
}

} // namespace

bool Favourites::open(std::string &why) {
    const int fd = ::open(favouritesFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // No file yet means an empty list; the first successful add makes it.
        if (errno == ENOENT) return true;
        why = std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::lock_guard<std::mutex> hold(mutex_);
    long lineNumber = 0;
    std::size_t start = 0;
    std::vector<std::string> f;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        // A last line without a line feed is taken too; start then lands past the end and the loop
        // stops.
        if (lf == std::string::npos) lf = text.size();
        const std::string_view line = std::string_view(text).substr(start, lf - start);
        start = lf + 1;
        // The count goes up in the condition itself, so the header is counted and the warnings
        // give the file's own line numbers.
        if (++lineNumber == 1 && line == header) continue;
        const char *bad = nullptr;
        if (!parseCsvLine(line, f) || f.size() != columnCount)
            bad = "it is not five fields in double quotes";
        else if (!cleanUtf8(line))
            bad = "it is not UTF-8 text";
        else if (f[0].empty() || f[1].empty() || f[2].empty())
            bad = "it names no singer, machine or number";
        if (bad != nullptr) {
            std::fprintf(stderr, "tunedeck-serve: %s:%ld: line skipped: %s\n", favouritesFileName,
                         lineNumber, bad);
            continue;
        }
        songs_.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return true;
}

std::vector<Favourite> Favourites::of(const std::string &singer) {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Favourite> out;
    for (const Favourite &f : songs_)
        if (f.singer == singer) out.push_back(f);
    return out;
}

bool Favourites::write(const std::vector<Favourite> &songs) {
    std::string text = std::string(header) + "\n";
    for (const Favourite &f : songs) {
        putField(text, f.singer);
        for (const std::string *field : {&f.machine, &f.number, &f.title, &f.artist}) {
            text += ',';
            putField(text, *field);
        }
        text += '\n';
    }
    // Beside the real file, so that the rename stays within one file system and replaces the old
    // list in one step.
    const std::string temporary = std::string(favouritesFileName) + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Leaves done short of the size, which the test below takes as a failure.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // On the disk before it takes the name: a power cut leaves one list whole.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    // The order matters: close runs in every case, so the descriptor is not leaked, and the rename
    // is reached only when everything was written, synced and closed without error.
    if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), favouritesFileName) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool Favourites::add(const Favourite &song) {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Adding a song twice succeeds without touching the file, and the first entry keeps its title
    // and place.
    for (const Favourite &f : songs_)
        if (same(f, song.singer, song.machine, song.number)) return true;
    std::vector<Favourite> next = songs_;
    next.push_back(song);
    if (!write(next)) return false;
    songs_ = std::move(next);
    return true;
}

bool Favourites::remove(const std::string &singer, const std::string &machine,
                        const std::string &number) {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Favourite> next;
    for (const Favourite &f : songs_)
        if (!same(f, singer, machine, number)) next.push_back(f);
    // Equal sizes mean nothing matched: removing an absent song succeeds without a rewrite.
    if (next.size() == songs_.size()) return true;
    if (!write(next)) return false;
    songs_ = std::move(next);
    return true;
}

} // namespace remote
