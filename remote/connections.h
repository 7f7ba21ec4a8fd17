// The remote's connections: GNU libmicrohttpd on a few threads waiting on
// epoll, with the bounds a crowded room needs. An address may hold only so
// many connections (the rest are answered 503 at once, and only that address
// is turned away); a connection that says nothing for a few seconds is
// closed, and one that takes more than 10 s over a request (its head and
// body) too. Each
// request reaches the handler whole, within its bounds; the event stream is
// a suspended connection, woken by the events, costing nothing while quiet.
// Requests that take turns (the searches) are answered in the order they
// came, by threads of their own, whichever connection thread took them.
#pragma once

#include "remote/events.h"
#include "remote/http_message.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace remote {

// The bounds of what a client may send, and how long it may take.
constexpr std::size_t maxBodyBytes = 4096;
constexpr std::size_t maxQueryBytes = 2048;
constexpr std::size_t maxHeaderBytes = 8192;
constexpr unsigned connectionsPerAddress = 32; // held at once by one client address
constexpr unsigned maxConnections = 2000;      // in all; past it a new one is closed unread
// Threads that wait on their own epoll each and answer requests, and as many
// that answer the requests waiting their turn: as many as the cores (at least
// 4), since a search from the index runs on the thread that answers it; a
// scan shares out its parts to the search's own pool.
unsigned connectionThreads();
constexpr int keepAliveSeconds = 5;     // a connection saying nothing is closed after it
constexpr int headDeadlineSeconds = 10; // for a request's whole head and body
constexpr int streamIdleSeconds = 60;   // an event stream whose page takes nothing for so long

using Handler = std::function<HttpResponse(const HttpRequest &)>;
using TakesTurns = std::function<bool(const HttpRequest &)>;

class Connections {
  public:
    // takesTurns: the requests answered in turn (none when empty).
    Connections(Handler handler, Events &events, TakesTurns takesTurns = {});
    ~Connections();
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;

    // Binds and listens on host:port (port 0: any free one); false with why,
    // in a few words ("in use", "no such address"), when it cannot.
    bool listen(const std::string &host, int port, std::string &why);
    int port() const { return port_; }
    // Serves on the library's threads until stop(); false when it cannot start.
    bool start();
    // Ends the event streams, then every connection; idempotent.
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// The response headers every answer carries, the page's, the API's and errors.
extern const std::pair<const char *, const char *> policyHeaders[4];

} // namespace remote
