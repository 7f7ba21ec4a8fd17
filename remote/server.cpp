#include "remote/server.h"

namespace remote {

RemoteServer::RemoteServer(const RemoteParts &parts)
    : routes_(parts),
      connections_([this](const HttpRequest &request) { return routes_.answer(request); },
                   parts.events,
                   // Scans, which take every core, in the order they came; an
                   // index answers in less than the hand-over to a turn costs.
                   [&songs = parts.songs](const HttpRequest &request) {
                       return request.path == "/api/search" && !songs.indexed();
                   }) {}

RemoteServer::~RemoteServer() {
    stop();
    connections_.stop();
}

bool RemoteServer::bind(const std::string &host, int port, std::string &why) {
    return connections_.listen(host, port, why);
}

bool RemoteServer::serve() {
    if (!connections_.start()) return false;
    std::unique_lock<std::mutex> hold(mutex_);
    stopped_.wait(hold, [this] { return stopping_; });
    hold.unlock();
    connections_.stop();
    return true;
}

void RemoteServer::stop() {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    stopped_.notify_all();
}

} // namespace remote
