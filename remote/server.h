// The remote's HTTP server: its connections (remote/connections.h) serving
// its routes (remote/routes.h), with the event stream the pages listen on.
#pragma once

#include "remote/connections.h"
#include "remote/routes.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace remote {

class RemoteServer {
  public:
    explicit RemoteServer(const RemoteParts &parts);
    ~RemoteServer();
    RemoteServer(const RemoteServer &) = delete;
    RemoteServer &operator=(const RemoteServer &) = delete;
    // False, with why in a few words ("in use"), when the address cannot be
    // listened on. Port 0: any free one.
    bool bind(const std::string &host, int port, std::string &why);
    bool bind(const std::string &host, int port) {
        std::string why;
        return bind(host, port, why);
    }
    int port() const { return connections_.port(); }
    // Serves until stop(); returns false when serving could not start.
    bool serve();
    // May be called from any thread, before serve() too.
    void stop();

  private:
    Routes routes_;
    Connections connections_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

} // namespace remote
