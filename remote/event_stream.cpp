/*
 * Sends events to a page as a response that libmicrohttpd pulls piece by piece.
 * eventStreamResponse opens a stream and ties it to the response through a StreamState; the
 * library then calls readStream for bytes and endStream when the response is destroyed. Meanwhile
 * the HangUps thread waits on the sockets and tells the events when a page has gone. Its map of
 * streams is shared with the connection threads under one mutex.
 */
#include "remote/event_stream.h"

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/types.h>
#include <unistd.h>

namespace remote {

namespace {

// Owned by the response once that exists, and freed by endStream.
struct StreamState {
    Events &events;
    HangUps &hangUps;
    int fd;                  // the connection's socket, watched for the page's hang-up
    Events::Stream *stream;  // this page's flags
    std::string line;        // the line being written
    std::size_t written = 0; // of it
};

ssize_t readStream(void *cls, std::uint64_t, char *buffer, std::size_t room) {
    auto *s = static_cast<StreamState *>(cls);
    // A new line is fetched only when the last one is wholly sent. A line of 700 bytes with room
    // for 512 goes out as 512, then 188.
    if (s->written == s->line.size()) {
        s->written = 0;
        s->line.clear();
        switch (s->events.next(s->stream, s->line)) {
        case Events::Next::line:
            break;
        case Events::Next::wait:
            return 0; // suspended by next(), under the events' lock
        case Events::Next::end:
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
    }
    const std::size_t n = std::min(room, s->line.size() - s->written);
    std::memcpy(buffer, s->line.data() + s->written, n);
    s->written += n;
    return static_cast<ssize_t>(n);
}

void endStream(void *cls) {
    auto *s = static_cast<StreamState *>(cls);
    // Forgotten first: forget waits for the mutex that run holds while calling hangUp, so the
    // watcher cannot reach the stream after it is closed.
    s->hangUps.forget(s->fd);
    s->events.close(s->stream);
    delete s;
}

} // namespace

HangUps::HangUps()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
    watcher_ = std::thread([this] { run(); });
}

// Must run after the last endStream, which still calls forget.
HangUps::~HangUps() {
    const std::uint64_t one = 1;
    // Without the wake-up the join below would wait forever, hence the abort.
    if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
    watcher_.join();
    ::close(wake_);
    ::close(epoll_);
}

void HangUps::watch(int fd, Events &events, Events::Stream *stream) {
    const std::lock_guard<std::mutex> hold(mutex_);
    streams_[fd] = {&events, stream};
    epoll_event e{};
    // Only the peer's closing is asked for, so bytes arriving from the page do not wake the
    // watcher.
    e.events = EPOLLRDHUP;
    e.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
}

void HangUps::forget(int fd) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (streams_.erase(fd) != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void HangUps::run() {
    for (;;) {
        epoll_event ready[32];
        const int n = ::epoll_wait(epoll_, ready, 32, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        const std::lock_guard<std::mutex> hold(mutex_);
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == wake_) return;
            const auto it = streams_.find(ready[i].data.fd);
            // The stream ended between epoll_wait returning and the lock being taken.
            if (it == streams_.end()) continue;
            // Runs with mutex_ held, so hangUp must not call watch or forget. The socket is then
            // removed from epoll, which would otherwise report it again at once.
            it->second.first->hangUp(it->second.second);
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
            streams_.erase(it);
        }
    }
}

MHD_Response *eventStreamResponse(Events &events, HangUps &hangUps, MHD_Connection *connection) {
    const MHD_ConnectionInfo *fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    Events::Stream *stream = events.open([connection] { MHD_suspend_connection(connection); },
                                         [connection] { MHD_resume_connection(connection); });
    if (stream == nullptr) return nullptr;
    auto *state =
        new StreamState{events, hangUps, fd == nullptr ? -1 : fd->connect_fd, stream, {}, 0};
    MHD_Response *response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 512, readStream, state, endStream);
    if (response == nullptr) {
        // No response took the state over, so it is released by hand; forget does nothing for a
        // socket not yet watched.
        endStream(state);
        return nullptr;
    }
    // A page that left before this point is still noticed, as epoll reports a condition that
    // already holds.
    if (state->fd >= 0) hangUps.watch(state->fd, events, stream);
    return response;
}

} // namespace remote
