// What changed, told to every open page. A part of the remote that changes
// something a page shows calls raise(); each open event stream holds the set
// of changes raised since it last wrote a line (coalesced flags, not a queue
// of messages), so a burst of changes costs one line a page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace remote {

enum class Change : unsigned {
    sends = 1u << 0,      // a send's state
    history = 1u << 1,    // the history's entries
    favourites = 1u << 2, // a singer's favourites
    catalogue = 1u << 3,  // the catalogue was read again
};

constexpr std::chrono::seconds heartbeatInterval{20};

class Events {
  public:
    explicit Events(std::chrono::milliseconds heartbeat = heartbeatInterval);
    ~Events();
    Events(const Events &) = delete;
    Events &operator=(const Events &) = delete;

    // Any thread, any time; never waits on a page.
    void raise(Change what);

    // The event stream's side. A stream is opened with the calls that put
    // its connection to sleep and wake it again; both are made under the
    // events' lock, so that no wake is lost, and must not block.
    struct Stream;
    // nullptr once stop() was called.
    Stream *open(std::function<void()> sleep, std::function<void()> wake);
    enum class Next { line, wait, end };
    // The stream's next line into line (with its line feed); wait: nothing
    // yet, sleep was called and wake will be once there is; end: the server
    // stops.
    Next next(Stream *stream, std::string &line);
    void close(Stream *stream);
    // The page went away: the stream ends (woken when it waits).
    void hangUp(Stream *stream);
    // The streams open now: the pages that are listening.
    std::size_t pagesOpen();
    // Every stream ends (those waiting are woken); none opens after.
    void stop();

  private:
    void beat();

    std::mutex mutex_;
    std::condition_variable tick_;
    std::list<Stream> streams_;
    std::chrono::milliseconds heartbeat_;
    bool stopping_ = false;
    std::thread beater_; // raises the heartbeat flag on every stream
};

struct Events::Stream {
    std::function<void()> sleep; // suspends the stream's connection
    std::function<void()> wake;  // resumes it
    unsigned changed = 0;        // the Change bits raised since the last line
    bool hello = true;           // the first line is still to be written
    bool heartbeat = false;      // a heartbeat is due
    bool waiting = false;        // wake is owed once something comes
    bool gone = false;           // the page closed its end
    std::list<Stream>::iterator self;
};

} // namespace remote
