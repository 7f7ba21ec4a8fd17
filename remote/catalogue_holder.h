// The catalogue as it is now: the remote's one loaded catalogue, loaded
// again in the background when tunedeck.csv changes. A search takes the
// pointer it is given and ends on that catalogue however many loads come
// after; a file that fails the finder's start-up checks leaves the one
// serving in place, and says why.
#pragma once

#include "store/catalogue_image.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <thread>

namespace remote {

struct CatalogueStatus {
    std::size_t songs = 0;         // lines of the catalogue serving
    std::time_t loadedAt = 0;      // when it was loaded
    std::time_t fileChangedAt = 0; // the file's modification time when last looked at; 0: none
    std::string reloadError; // why the last load failed, in plain words; empty when it went well
};

struct WatchTiming {
    std::chrono::milliseconds settle{
        500}; // how long the file must stay as it is before it is loaded
    std::chrono::milliseconds look{1000}; // how often it is looked at when nothing says it changed
};

class CatalogueHolder {
  public:
    explicit CatalogueHolder(std::string path, WatchTiming timing = {});
    ~CatalogueHolder();
    CatalogueHolder(const CatalogueHolder &) = delete;
    CatalogueHolder &operator=(const CatalogueHolder &) = delete;

    // The first load, in the caller's thread: false with why in plain words
    // (and which check failed, in refused when given).
    bool load(std::string &why, td::ImageRefusal *refused = nullptr);
    // Called from the watcher's thread after each catalogue that takes
    // over; set before watching.
    void onReloaded(std::function<void()> hook);
    // Called from the watcher's thread with each catalogue loaded again,
    // before it takes over (its index built while the old one still
    // serves); set before watching.
    void
    beforeServing(std::function<void(const std::shared_ptr<const td::CatalogueImage> &)> ready);
    // From now until stop(), a changed file is loaded in a thread of this
    // holder's own.
    void startWatching();
    void stop();
    // Loads the file again at once, changed or not; returns before that.
    void reloadNow();

    // The catalogue serving; nullptr before the first load.
    std::shared_ptr<const td::CatalogueImage> current() const;
    CatalogueStatus status() const;
    // Catalogues that took over since the first.
    std::uint64_t reloads() const;

  private:
    // What tells a changed file: a replaced one, or one written in place.
    struct FileSeen {
        bool there = false;    // a file (of any kind) is at the path
        dev_t device = 0;      // which file
        ino_t inode = 0;       //
        off_t size = 0;        // and how it was left
        long long written = 0; // its modification time, nanoseconds
        long long changed = 0; // its status change time, nanoseconds
        bool operator==(const FileSeen &) const = default;
    };
    static FileSeen look(const std::string &path);
    void watch();
    // Loads the file and lets it take over, or keeps the one serving and
    // says why; false when the file changed while it was read, which is
    // then left for the next look.
    bool loadAgain();
    void wakeWatcher();

    const std::string path_;   // the catalogue file
    const WatchTiming timing_; //
    std::function<void()> hook_;
    std::function<void(const std::shared_ptr<const td::CatalogueImage> &)> ready_;

    mutable std::mutex mutex_;                        // guards the fields below
    std::shared_ptr<const td::CatalogueImage> image_; // the catalogue serving
    std::weak_ptr<const td::CatalogueImage>
        retired_;               // the one before it, while searches still hold it
    CatalogueStatus status_;    //
    std::uint64_t reloads_ = 0; //
    bool stopping_ = false;     // stop() was called
    bool reloadAsked_ = false;  // reloadNow() was called
    FileSeen seen_;             // the file as the last look found it

    int wakeFd_ = -1; // an eventfd: a stop or a reload asked for
    std::thread watcher_;
};

// /api/status's catalogue fields: songs, loaded_at, file_changed_at and
// reload_error (null when the last load went well).
nlohmann::ordered_json catalogueStatusJson(const CatalogueStatus &status);
// What tunedeck-serve says when the catalogue in folder cannot be served at
// start, as one line: what is wrong (why, from the load) and what to do.
std::string cannotServeLine(const std::string &folder, const std::string &why,
                            td::ImageRefusal refusal);
// A time as 2027-01-02T01:02:03Z; "" for 0.
std::string utcTime(std::time_t time);

} // namespace remote
