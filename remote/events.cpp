/*
 * Hands out a one-line-at-a-time feed of changes to several listeners. raise() and the beater
 * thread set flags on a stream; next() turns those flags into one JSON line, or puts the
 * connection to sleep when there are none. One mutex guards the list, the flags and the sleep and
 * wake calls. After stop() a stream gets end from next(), and it stays in the list until close()
 * takes it out.
 */
#include "remote/events.h"

#include <utility>

namespace remote {

namespace {

// The names the page reads, by bit.
constexpr const char *changeNames[] = {"sends", "history", "favourites", "catalogue"};

} // namespace

// The thread runs beat() at once, which uses the mutex, the condition and the flags. beater_ is
// declared last in the class, so those are built before it starts.
Events::Events(std::chrono::milliseconds heartbeat)
    : heartbeat_(heartbeat), beater_([this] { beat(); }) {}

Events::~Events() {
    stop();
    beater_.join();
}

void Events::raise(Change what) {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (Stream &s : streams_) {
        s.changed |= static_cast<unsigned>(what);
        if (s.waiting) {
            // Cleared before the call, so one sleep gets one wake; a second raise() before the
            // next next() just adds its bit.
            s.waiting = false;
            s.wake();
        }
    }
}

Events::Stream *Events::open(std::function<void()> sleep, std::function<void()> wake) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return nullptr;
    Stream &s = streams_.emplace_back();
    s.sleep = std::move(sleep);
    s.wake = std::move(wake);
    s.self = std::prev(streams_.end());
    return &s;
}

Events::Next Events::next(Stream *stream, std::string &line) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ || stream->gone) return Next::end;
    if (stream->hello) {
        stream->hello = false;
        line = "{\"hello\":true}\n";
        return Next::line;
    }
    if (stream->changed != 0) {
        line = "{\"changed\":[";
        for (unsigned bit = 0; bit < std::size(changeNames); ++bit) {
            // With sends and catalogue raised, changed is 1 | 8 = 9, and the line reads
            // {"changed":["sends","catalogue"]}.
            if ((stream->changed & (1u << bit)) == 0) continue;
            if (line.back() != '[') line += ',';
            line += '"';
            line += changeNames[bit];
            line += '"';
        }
        line += "]}\n";
        stream->changed = 0;
        stream->heartbeat = false; // a line was written: the page knows it is alive
        return Next::line;
    }
    if (stream->heartbeat) {
        stream->heartbeat = false;
        line = "{\"heartbeat\":true}\n";
        return Next::line;
    }
    stream->waiting = true;
    stream->sleep();
    return Next::wait;
}

void Events::close(Stream *stream) {
    const std::lock_guard<std::mutex> hold(mutex_);
    streams_.erase(stream->self);
}

void Events::hangUp(Stream *stream) {
    const std::lock_guard<std::mutex> hold(mutex_);
    stream->gone = true;
    if (stream->waiting) {
        stream->waiting = false;
        stream->wake();
    }
}

std::size_t Events::pagesOpen() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return streams_.size();
}

void Events::stop() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (Stream &s : streams_) {
        if (s.waiting) {
            s.waiting = false;
            s.wake();
        }
    }
    tick_.notify_all();
}

void Events::beat() {
    std::unique_lock<std::mutex> hold(mutex_);
    auto due = std::chrono::steady_clock::now() + heartbeat_;
    while (!stopping_) {
        // A wake before due, from stop() or for no cause, goes back to the test of stopping_ with
        // due unmoved.
        if (tick_.wait_until(hold, due) != std::cv_status::timeout) continue;
        due += heartbeat_;
        for (Stream &s : streams_) {
            s.heartbeat = true;
            if (s.waiting) {
                s.waiting = false;
                s.wake();
            }
        }
    }
}

} // namespace remote
