// The remote's HTTP server: the page, and the JSON API it uses.
#pragma once

#include "remote/catalogue_holder.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/send_queue.h"
#include "remote/song_search.h"

#include <memory>
#include <string>
#include <vector>

namespace remote {

// The bounds of what a client may send, and how long it may take.
constexpr std::size_t maxBodyBytes = 4096;
constexpr std::size_t maxQueryBytes = 2048;
constexpr std::size_t maxHeaderBytes = 8192;
constexpr std::size_t maxTextBytes = 128; // a singer's name or a search text, in UTF-8
constexpr int serverThreads = 64;         // connections served at once
constexpr int maxConnections = 256;       // served or waiting; more are turned away
constexpr int readTimeoutSeconds = 5;     // for each read and write
constexpr int headDeadlineSeconds = 10;   // for a request's whole head
constexpr int keepAliveSeconds = 5;       // an idle connection is closed after it
constexpr std::size_t defaultSearchLimit = 100;
constexpr std::size_t maxSearchLimit = 1000;
constexpr std::size_t defaultHistoryLimit = 100;
constexpr std::size_t maxHistoryLimit = historyKept;

struct RemoteParts {
    SongSearch &songs;
    History &history;
    Favourites &favourites;
    SendQueue &sends;
    std::vector<int> machines; // in listing order
    std::string key;
    const CatalogueHolder *catalogue = nullptr; // for /api/status; none: its fields are left out
};

class HttpServer;
class Routes;

class RemoteServer {
  public:
    explicit RemoteServer(const RemoteParts &parts);
    ~RemoteServer();
    RemoteServer(const RemoteServer &) = delete;
    RemoteServer &operator=(const RemoteServer &) = delete;
    // False when the address cannot be listened on. Port 0: any free one.
    bool bind(const std::string &host, int port);
    int port() const { return port_; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    // May be called from any thread, before serve() too.
    void stop();

  private:
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<Routes> routes_;
    int port_ = 0;
};

} // namespace remote
