/*
 * Keeps one catalogue image serving while a background thread watches its file and swaps in a
 * newer one. load() fills the holder in the caller's thread; startWatching() then runs watch(),
 * which compares the file's stat data with seen_, waits until the file has been still for the
 * settle time and calls loadAgain(). Readers copy the shared pointer under mutex_, so a swap does
 * not free an image they still hold. The functions at the end put the outcome into words for
 * people and into JSON.
 */
#include "remote/catalogue_holder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace remote {

namespace {

using Clock = std::chrono::steady_clock;

// A last line without a newline counts too: "a\nb" and "a\nb\n" both give 2, and an empty text
// gives 0.
std::size_t countLines(const td::CatalogueView &view) {
    std::size_t lines = 0;
    const char *at = view.text;
    const char *end = view.text + view.length;
    while (const void *found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++lines;
        at = static_cast<const char *>(found) + 1;
    }
    return lines + (at < end ? 1 : 0);
}

void say(const std::string &line) {
    std::fprintf(stderr, "tunedeck-serve: %s\n", line.c_str());
}

long long nanoseconds(const timespec &t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

CatalogueHolder::CatalogueHolder(std::string path, WatchTiming timing)
    : path_(std::move(path)), timing_(timing) {}

CatalogueHolder::~CatalogueHolder() {
    stop();
}

// A failed stat gives the default FileSeen, so a file that stays away compares equal from look to
// look and counts as one change.
CatalogueHolder::FileSeen CatalogueHolder::look(const std::string &path) {
    struct stat st;
    FileSeen seen;
    if (::stat(path.c_str(), &st) != 0) return seen;
    seen.there = true;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.written = nanoseconds(st.st_mtim);
    seen.changed = nanoseconds(st.st_ctim);
    return seen;
}

bool CatalogueHolder::load(std::string &why, td::ImageRefusal *refused) {
    // Looked at before the read: if the file is written during or after it, it differs from seen_
    // and the watcher loads it again.
    const FileSeen seen = look(path_);
    auto image = td::loadCatalogueImage(path_, why, refused);
    if (image == nullptr) return false;
    const std::size_t songs = countLines(image->view());
    const std::lock_guard<std::mutex> lock(mutex_);
    image_ = std::move(image);
    seen_ = seen;
    status_.songs = songs;
    status_.loadedAt = std::time(nullptr);
    status_.fileChangedAt = seen.written / 1000000000LL;
    status_.reloadError.clear();
    return true;
}

// The watcher reads hook_ and ready_ without the mutex, which is why both must be set before its
// thread starts.
void CatalogueHolder::onReloaded(std::function<void()> hook) {
    hook_ = std::move(hook);
}

void CatalogueHolder::beforeServing(
    std::function<void(const std::shared_ptr<const td::CatalogueImage> &)> ready) {
    ready_ = std::move(ready);
}

void CatalogueHolder::startWatching() {
    if (watcher_.joinable()) return;
    // Made before the thread, which reads wakeFd_ without a lock. Non-blocking, so that reading an
    // empty count cannot hang the watcher.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
}

void CatalogueHolder::wakeWatcher() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Already woken: the count is only read as "something was asked".
    }
}

// The flag goes up before the wake, or the watcher could wake, find nothing and sleep on. The
// descriptor is closed after the join, since the watcher polls it until then. A second call finds
// nothing to join or close. stopping_ is not lowered again, so a stopped holder cannot go back to
// watching.
void CatalogueHolder::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeWatcher();
    if (watcher_.joinable()) watcher_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

// The flag holds no count, so requests made before the watcher's next pass merge into one load.
void CatalogueHolder::reloadNow() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reloadAsked_ = true;
    }
    wakeWatcher();
}

std::shared_ptr<const td::CatalogueImage> CatalogueHolder::current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

CatalogueStatus CatalogueHolder::status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::uint64_t CatalogueHolder::reloads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
}

bool CatalogueHolder::loadAgain() {
    // At most two catalogues: the one serving, and the one coming in. The
    // one before them goes when the last search that holds it ends.
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // True only ends the attempt here; watch() sees stopping_ on its next pass and leaves.
            if (stopping_) return true;
            // Before the first swap retired_ is empty, which counts as expired.
            if (retired_.expired()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const FileSeen before = look(path_);
    std::string why;
    // Read without the lock, so current() goes on answering however long the load takes.
    auto image = td::loadCatalogueImage(path_, why);
    const FileSeen after = look(path_);
    if (before != after) {
        // Still being written: what was read may be half of it.
        const std::lock_guard<std::mutex> lock(mutex_);
        // Recorded so that watch() does not count this change twice; the false makes it start a
        // new settle time.
        seen_ = after;
        return false;
    }
    const std::size_t songs = image != nullptr ? countLines(image->view()) : 0;
    if (image != nullptr && ready_) ready_(image);
    std::string since;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        seen_ = after;
        if (image != nullptr) {
            // retired_ must take the old image before image_ is replaced. The other way round it
            // would follow the serving image, and the next load would wait for that one to go.
            retired_ = image_;
            image_ = image;
            ++reloads_;
            status_.songs = songs;
            status_.loadedAt = std::time(nullptr);
            status_.reloadError.clear();
        } else {
            // songs and loadedAt stay as they are: they describe the catalogue still serving.
            status_.reloadError = why;
            since = utcTime(status_.loadedAt);
        }
    }
    if (image == nullptr) {
        say("the catalogue was not loaded again: " + why + "; the one loaded at " + since +
            " is still used");
        return true;
    }
    say("the catalogue was loaded again: " + std::to_string(songs) +
        (songs == 1 ? " song" : " songs") + " from " + path_);
    // Called with mutex_ released, so that the hook can call current() or status(), which lock it.
    if (hook_) hook_();
    return true;
}

void CatalogueHolder::watch() {
    // A load, and the index made for it before it serves, yield to the
    // guests' searches (not wholly: a busy machine still loads): the old
    // catalogue answers meanwhile. Threads started from here take the same
    // priority.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // The folder is watched, not the file: a file replaced by a rename is a
    // new file. Events only bring the next look forward; the look decides.
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without inotify the timed look still finds changes, only later. A bare file name has an
    // empty parent, hence the ".".
    if (events >= 0) {
        std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        if (folder.empty()) folder = ".";
        ::inotify_add_watch(events, folder.c_str(),
                            IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                IN_DELETE | IN_ATTRIB | IN_ONLYDIR);
    }
    bool pending = false; // the file changed, and is not loaded yet
    Clock::time_point lastChange = Clock::now();
    for (;;) {
        auto wait = timing_.look;
        if (pending) {
            const auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastChange);
            // With a settle time of 500 ms and a change 120 ms ago, the wait is 380 ms.
            wait = quiet < timing_.settle ? timing_.settle - quiet : std::chrono::milliseconds(0);
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {events, POLLIN, 0}};
        ::poll(fds, events >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        char buffer[4096];
        // Events left unread would make the next poll return at once.
        while (events >= 0 && ::read(events, buffer, sizeof buffer) > 0) {
        }
        std::uint64_t asked = 0;
        if (::read(wakeFd_, &asked, sizeof asked) < 0) asked = 0;

        bool reload = false;
        bool changed = false;
        const FileSeen now = look(path_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            reload = reloadAsked_;
            reloadAsked_ = false;
            // load() set seen_, so a change made between it and startWatching() shows here.
            if (now != seen_) {
                changed = true;
                seen_ = now;
                status_.fileChangedAt = now.there ? now.written / 1000000000LL : std::time(nullptr);
            }
        }
        if (changed) {
            pending = true;
            lastChange = Clock::now();
        }
        // A request skips the settle time. Otherwise each change starts it afresh: with 500 ms,
        // writes seen at 0, 300 and 600 ms lead to one load at about 1100 ms.
        if (reload || (pending && !changed && Clock::now() - lastChange >= timing_.settle)) {
            if (loadAgain()) {
                // Cleared after a failed load too: a bad file is not tried again until it changes
                // or reloadNow() asks.
                pending = false;
            } else {
                pending = true;
                lastChange = Clock::now();
            }
        }
    }
    if (events >= 0) ::close(events);
}

// A missing file is worded from the folder alone; the other lines begin with why. none and failed
// have no remedy of their own and get the general line.
std::string cannotServeLine(const std::string &folder, const std::string &why,
                            td::ImageRefusal refusal) {
    const std::string make = "tunedeck-import songs.csv -o tunedeck.csv";
    switch (refusal) {
    case td::ImageRefusal::missing:
        return "no catalogue in " + folder + " (" + td::catalogueFileName + "): make one with " +
               make + ", or give --dir the folder that holds it";
    case td::ImageRefusal::notAFile:
        return why + ": put the catalogue there in its place (" + make + ")";
    case td::ImageRefusal::notReadable:
        return why + ": let it read the file (chmod a+r " + td::catalogueFileName +
               "), or start tunedeck-serve as the file's owner";
    case td::ImageRefusal::tooLarge:
        return why + ": import fewer songs into it (tunedeck-check " + td::catalogueFileName +
               " says more)";
    case td::ImageRefusal::none:
    case td::ImageRefusal::failed:
        break;
    }
    return why + ": see what tunedeck-check " + std::string(td::catalogueFileName) + " says of it";
}

// gmtime_r fills a struct of the caller's own, as the watcher's thread may call this while another
// does.
std::string utcTime(std::time_t time) {
    if (time == 0) return "";
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The fields come out in the order they are set here. A time of 0 becomes "", not null.
nlohmann::ordered_json catalogueStatusJson(const CatalogueStatus &status) {
    nlohmann::ordered_json out;
    out["songs"] = status.songs;
    out["loaded_at"] = utcTime(status.loadedAt);
    out["file_changed_at"] = utcTime(status.fileChangedAt);
    out["reload_error"] = status.reloadError.empty() ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(status.reloadError);
    return out;
}

} // namespace remote
