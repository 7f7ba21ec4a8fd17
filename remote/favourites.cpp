/*
 * Keeps a list of singers and their songs in memory as a mirror of one CSV file. Reading calls go
 * through refresh(), which parses the file again when its identity, size or time differs from
 * known_. Changing calls go through changeFile(), which takes mutex_, then the lock file,
 * refreshes, runs a lambda on the list and writes the whole file if the lambda reports a change.
 * read_ set to false forces the next refresh to read again.
 */
#include "remote/favourites.h"

#include "remote/csv_line.h"
#include "util/link_target.h"

#include <algorithm>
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

constexpr std::size_t columnCount = 6;
constexpr std::size_t columnCountBeforePhones = 5;
constexpr char header[] = "\"singer\",\"machine\",\"number\",\"title\",\"artist\",\"phone\"";
// A file with this older line of names, and five-field lines, is still read; write() puts out six
// columns, so the first change saved converts it.
constexpr char headerBeforePhones[] = "\"singer\",\"machine\",\"number\",\"title\",\"artist\"";

Favourites::FileState stateOf(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Device and inode tell a file put in the other's place; size and time tell one rewritten where it
// stands.
bool sameState(const Favourites::FileState &a, const Favourites::FileState &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// The lock the servers of one list take in turn, beside the file the links
// end at; -1 when it cannot be had.
int takeLock() {
    // Named after the resolved target, so servers reaching one list through different links meet
    // at the same lock. A file apart from the list keeps the lock valid while the list itself is
    // replaced.
    std::string target, why;
    if (!util::linkTarget(favouritesFileName, target, why)) return -1;
    const std::string name = target + ".lock";
    // O_NOFOLLOW refuses a link at the lock's name, and O_NONBLOCK keeps the open from hanging on
    // a FIFO; the check below then turns away whatever is no regular file.
    const int fd = ::open(name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Waits until the other holder lets go; a signal only restarts the wait. The caller owns the
    // descriptor returned, and closing it gives the lock up.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

} // namespace

// The pointer goes into the vector itself, so it holds only until singers is next added to or
// erased from.
Favourites::Singer *Favourites::find(std::vector<Singer> &singers, const std::string &name) {
    for (Singer &s : singers)
        if (s.name == name) return &s;
    return nullptr;
}

bool Favourites::read(int fd, std::vector<Singer> &singers, std::string &why) {
    singers.clear();
    SkippedLines skipped;
    LineReader lines(fd);
    std::string_view line;
    bool tooLong = false;
    std::vector<std::string> f;
    std::string cell;
    while (lines.next(line, tooLong)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lines.lineNumber() == 1 && (line == header || line == headerBeforePhones)) continue;
        if (line.empty()) continue;
        const char *bad = nullptr;
        if (tooLong)
            bad = "it is too long";
        else if (!parseCsvLine(line, f) ||
                 (f.size() != columnCount && f.size() != columnCountBeforePhones))
            bad = "it is not six fields in double quotes";
        else if (!cleanUtf8(line))
            bad = "it is not UTF-8 text";
        // Cells are unescaped after the split, so an escaped byte cannot be mistaken for a quote
        // or a comma of the line.
        for (std::size_t i = 0; bad == nullptr && i < f.size(); ++i) {
            if (!cellText(f[i], cell))
                bad = "an escaped byte in it is not UTF-8";
            else
                f[i].swap(cell);
        }
        if (bad == nullptr && (f[0].empty() || f[1].empty() || f[2].empty()))
            bad = "it names no singer, machine or number";
        // A five-field line gets an empty f[5], so the code below reads a phone from either
        // layout.
        f.resize(columnCount);
        Singer *singer = bad == nullptr ? find(singers, f[0]) : nullptr;
        if (bad == nullptr && singer == nullptr) {
            if (singers.size() >= singersKept) {
                bad = "there are 1000 singers already";
            } else {
                // A singer made here has no songs yet, so the limit below cannot refuse its line,
                // and no singer is left in the list without a song.
                singers.push_back({f[0], f[5], {}});
                singer = &singers.back();
            }
        }
        if (bad == nullptr && singer->songs.size() >= favouritesPerSinger)
            bad = "the singer has 500 songs already";
        if (bad != nullptr) {
            skipped.skip(lines.lineNumber(), bad);
            continue;
        }
        // The first line of a singer that has a phone settles it; later lines with another phone
        // do not change it.
        if (singer->phone.empty()) singer->phone = f[5];
        singer->songs.push_back(
            {std::move(f[1]), std::move(f[2]), std::move(f[3]), std::move(f[4])});
    }
    skipped.report("tunedeck-serve", favouritesFileName);
    if (lines.failed()) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// Costs one stat when nothing changed. A new list is built aside and moved in once it is read
// whole, so after a failure singers_ still holds what it had.
bool Favourites::refresh(std::string &why) {
    struct stat st {};
    if (::stat(favouritesFileName, &st) != 0) {
        if (errno != ENOENT) {
            why = std::strerror(errno);
            return false;
        }
        // Gone (or never there): an empty list.
        singers_.clear();
        read_ = false;
        known_ = {};
        return true;
    }
    if (read_ && sameState(stateOf(st), known_)) return true;
    const int fd = openRegularFile(favouritesFileName, why);
    if (fd < 0) return false;
    std::vector<Singer> singers;
    bool done = false;
    try {
        // The state comes from the open descriptor, since the name may have passed to another file
        // after the stat above. It is taken before the reading, so that a write made meanwhile can
        // still show as a difference next time.
        done = ::fstat(fd, &st) == 0 && read(fd, singers, why);
    } catch (const std::bad_alloc &) {
        why = "there is not enough memory to read it";
    }
    ::close(fd);
    if (!done) return false;
    singers_ = std::move(singers);
    known_ = stateOf(st);
    read_ = true;
    return true;
}

bool Favourites::open(std::string &why) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return refresh(why);
}

std::vector<Favourite> Favourites::of(const std::string &singer) {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::string why;
    refresh(why); // unreadable now: the list last read
    std::vector<Favourite> out;
    if (const Singer *s = find(singers_, singer))
        for (const Song &song : s->songs)
            out.push_back({s->name, song.machine, song.number, song.title, song.artist});
    return out;
}

// One line a song, the singer's name and phone repeated on each. A singer without songs would
// leave no line, and so would be gone at the next reading.
bool Favourites::write(const std::vector<Singer> &singers) {
    std::string text = std::string(header) + "\n";
    for (const Singer &s : singers)
        for (const Song &song : s.songs) {
            appendCell(text, s.name);
            for (const std::string *field :
                 {&song.machine, &song.number, &song.title, &song.artist, &s.phone}) {
                text += ',';
                appendCell(text, *field);
            }
            text += '\n';
        }
    std::string why;
    struct stat written {};
    if (!replaceFile(favouritesFileName, text, 0644, why, &written)) {
        std::fprintf(stderr, "tunedeck-serve: %s cannot be written: %s\n", favouritesFileName,
                     why.c_str());
        return false;
    }
    // Takes the new file's state as known, so the next refresh() does not read back what was just
    // written.
    known_ = stateOf(written);
    read_ = true;
    return true;
}

// change gets the list and a flag, and sets the flag when the file must be rewritten; a result of
// done with the flag unset writes nothing. The lock file is held from before refresh() until after
// the write, so no other server's change can fall between the two and be lost.
template <class Change> FavouriteChange Favourites::changeFile(Change change) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const int lock = takeLock();
    if (lock < 0) return FavouriteChange::notWritten;
    FavouriteChange result = FavouriteChange::notWritten;
    try {
        std::string why;
        if (refresh(why)) {
            // Made in place, not on a copy (the lists may hold half a
            // million songs); a change not written is undone by reading the
            // file again.
            bool changed = false;
            result = change(singers_, changed);
            if (result == FavouriteChange::done && changed && !write(singers_)) {
                result = FavouriteChange::notWritten;
                // The file may still have the state in known_, and refresh() would then keep the
                // list with the unsaved change; read_ as false gets past that comparison.
                read_ = false;
            }
        }
    } catch (const std::bad_alloc &) {
        result = FavouriteChange::notWritten;
        read_ = false;
    }
    // Still under the lock, so the list read back is not one half way through another server's
    // change. With no file at all read_ is false too, and this is just one more stat.
    if (!read_) {
        std::string why;
        refresh(why);
    }
    ::close(lock);
    return result;
}

FavouriteChange Favourites::add(const Favourite &song, const std::string &phone) {
    return changeFile([&](std::vector<Singer> &singers, bool &changed) {
        Singer *s = find(singers, song.singer);
        if (s == nullptr) {
            if (singers.size() >= singersKept) return FavouriteChange::singersFull;
            singers.push_back({song.singer, phone, {}});
            s = &singers.back();
        } else if (!s->phone.empty() && s->phone != phone) {
            return FavouriteChange::notYourSinger;
        }
        // A singer from a five-column file has no phone, so the first phone to add to it takes it
        // over.
        const bool claimed = s->phone.empty();
        s->phone = phone;
        for (const Song &known : s->songs)
            if (known.machine == song.machine && known.number == song.number) {
                // Nothing is added for a song already there, but a singer just taken over must
                // still be written with its phone.
                changed = claimed;
                return FavouriteChange::done;
            }
        // Tested after the search, so adding again a song that a singer with 500 already has gives
        // done, not favouritesFull.
        if (s->songs.size() >= favouritesPerSinger) return FavouriteChange::favouritesFull;
        s->songs.push_back({song.machine, song.number, song.title, song.artist});
        changed = true;
        return FavouriteChange::done;
    });
}

// A singer or song that is not there counts as done and leaves the file unwritten, so the same
// removal can be asked for twice. Without owner, the phone must match unless the singer has none.
FavouriteChange Favourites::remove(const std::string &singer, const std::string &machine,
                                   const std::string &number, const std::string &phone,
                                   bool owner) {
    return changeFile([&](std::vector<Singer> &singers, bool &changed) {
        Singer *s = find(singers, singer);
        if (s == nullptr) return FavouriteChange::done;
        if (!owner && !s->phone.empty() && s->phone != phone) return FavouriteChange::notYourSinger;
        // Machine and number make a song the same, as in add(); title and artist may differ from
        // the catalogue's present ones.
        const auto at = std::find_if(s->songs.begin(), s->songs.end(), [&](const Song &song) {
            return song.machine == machine && song.number == number;
        });
        if (at == s->songs.end()) return FavouriteChange::done;
        // Erasing from songs leaves s pointing into singers, so its distance from data() is still
        // the singer's index.
        s->songs.erase(at);
        // A singer with no songs left is no one's: its name is free again.
        if (s->songs.empty()) singers.erase(singers.begin() + (s - singers.data()));
        changed = true;
        return FavouriteChange::done;
    });
}

// No phone is compared here: whoever calls must already have settled that the owner asks.
FavouriteChange Favourites::removeSinger(const std::string &singer) {
    return changeFile([&](std::vector<Singer> &singers, bool &changed) {
        const auto at = std::find_if(singers.begin(), singers.end(),
                                     [&](const Singer &s) { return s.name == singer; });
        if (at == singers.end()) return FavouriteChange::done;
        singers.erase(at);
        changed = true;
        return FavouriteChange::done;
    });
}

} // namespace remote
