// GET /api/events on the wire: one JSON object a line, written when the
// events give one. While there is nothing to write the connection is
// suspended (no thread and no timer spent on it) until the events wake it;
// the library does not see a suspended connection's page go away, so the
// hang-up watch does, and ends its stream.
#pragma once

#include "remote/events.h"

#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;
struct MHD_Response;

namespace remote {

constexpr char eventStreamType[] = "application/x-ndjson";

// Watches the streams' sockets for their pages closing them.
class HangUps {
  public:
    HangUps();
    ~HangUps();
    HangUps(const HangUps &) = delete;
    HangUps &operator=(const HangUps &) = delete;
    void watch(int fd, Events &events, Events::Stream *stream);
    void forget(int fd);

  private:
    void run();

    int epoll_ = -1;
    int wake_ = -1; // an eventfd: the watch ends
    std::mutex mutex_;
    std::unordered_map<int, std::pair<Events *, Events::Stream *>> streams_; // by socket
    std::thread watcher_;
};

// The stream's response for connection; nullptr once the events stopped.
MHD_Response *eventStreamResponse(Events &events, HangUps &hangUps, MHD_Connection *connection);

} // namespace remote
