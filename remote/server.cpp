#include "remote/server.h"

#include "machines/send_history.h"
#include "model/tables.h"
#include "remote/access_key.h"
#include "remote/csv_line.h"
#include "remote/options.h"
#include "remote/page_assets.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace remote {

using json = nlohmann::ordered_json;

namespace {

// Every response, the page's and the API's, errors too.
const httplib::Headers everyResponse = {
    {"Content-Security-Policy", "default-src 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// A response the server writes itself, before httplib has read the request.
void refuse(int fd, int status, const char *reason) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto &[name, value] : everyResponse)
        text += name + ": " + value + "\r\n";
    text += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

bool waitFor(int fd, short events, int milliseconds) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, milliseconds);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

void addressOf(const sockaddr_storage &a, std::string &ip, int &port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One connection, read through a buffer that holds a request's whole head
// before httplib reads it, so that its size is known first.
class Connection final : public httplib::Stream {
  public:
    explicit Connection(int fd) : fd_(fd) {}

    bool is_readable() const override {
        return begin_ < end_ || waitFor(fd_, POLLIN, readTimeoutSeconds * 1000);
    }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, readTimeoutSeconds * 1000); }
    ssize_t read(char *ptr, size_t size) override {
        if (begin_ == end_) {
            if (!is_readable()) return -1;
            const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(fd_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            addressOf(a, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            addressOf(a, ip, port);
    }
    socket_t socket() const override { return fd_; }

    enum class Head { ready, uriTooLong, headersTooLarge, gone };

    // Waits up to idle for a request to start, then until its head (request
    // line and headers) is all in the buffer, within the head's deadline.
    Head readHead(int idleMilliseconds, const std::atomic<bool> &stopping) {
        if (begin_ > 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == 0) {
            // Idle: looked at in slices, so that a stop is not kept waiting.
            for (int waited = 0;; waited += 100) {
                if (stopping || waited >= idleMilliseconds) return Head::gone;
                if (waitFor(fd_, POLLIN, 100)) break;
            }
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(headDeadlineSeconds);
        for (;;) {
            const std::string_view held(buffer_, end_);
            const std::size_t lineEnd = held.find('\n');
            if (lineEnd == std::string_view::npos) {
                if (end_ > maxUriBytes) return Head::uriTooLong;
            } else {
                std::size_t headEnd = held.find("\n\r\n", lineEnd);
                const std::size_t bare = held.find("\n\n", lineEnd);
                if (bare != std::string_view::npos &&
                    (headEnd == std::string_view::npos || bare < headEnd))
                    headEnd = bare;
                const std::size_t headerBytes =
                    (headEnd == std::string_view::npos ? end_ : headEnd) - lineEnd;
                if (headerBytes > maxHeaderBytes + 2) return Head::headersTooLarge;
                if (headEnd != std::string_view::npos) return Head::ready;
            }
            if (end_ == sizeof buffer_) return Head::headersTooLarge;
            if (stopping ||
                !waitFor(fd_, POLLIN,
                         std::min(millisecondsLeft(deadline), readTimeoutSeconds * 1000)))
                return Head::gone;
            const ssize_t n = ::recv(fd_, buffer_ + end_, sizeof buffer_ - end_, 0);
            if (n <= 0) return Head::gone;
            end_ += static_cast<std::size_t>(n);
        }
    }

  private:
    // httplib's own bound on the request line, which it answers with 414.
    static constexpr std::size_t maxUriBytes = 8192 + 64;
    int fd_;
    char buffer_[maxUriBytes + maxHeaderBytes + 64];
    std::size_t begin_ = 0; // the bytes held but not yet read
    std::size_t end_ = 0;
};

thread_local bool turnAway = false; // set while a connection over the cap is closed

// A fixed set of threads for the connections; past maxConnections, a new one
// is answered 503 at once on the accepting thread.
class ConnectionPool final : public httplib::TaskQueue {
  public:
    ConnectionPool() {
        for (int i = 0; i < serverThreads; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~ConnectionPool() override { shutdown(); }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> hold(mutex_);
        if (busy_ + static_cast<int>(jobs_.size()) >= maxConnections) {
            hold.unlock();
            turnAway = true;
            fn();
            turnAway = false;
            return;
        }
        jobs_.push_back(std::move(fn));
        wake_.notify_one();
    }
    void shutdown() override {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (stopped_) return;
            stopped_ = true;
            wake_.notify_all();
        }
        for (std::thread &t : threads_)
            t.join();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                wake_.wait(hold, [this] { return stopped_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
            }
            job();
            const std::lock_guard<std::mutex> hold(mutex_);
            --busy_;
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int busy_ = 0;
    bool stopped_ = false;
};

} // namespace

class HttpServer final : public httplib::Server {
  public:
    std::atomic<bool> stopping{false};

  private:
    bool process_and_close_socket(socket_t sock) override {
        if (turnAway) {
            refuse(sock, 503, "Service Unavailable");
        } else {
            Connection connection(sock);
            for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
                const Connection::Head head =
                    connection.readHead(keepAliveSeconds * 1000, stopping);
                if (head == Connection::Head::uriTooLong) refuse(sock, 414, "URI Too Long");
                if (head == Connection::Head::headersTooLarge)
                    refuse(sock, 431, "Request Header Fields Too Large");
                if (head != Connection::Head::ready) break;
                bool closed = false;
                const bool last = served + 1 == keep_alive_max_count_ || stopping;
                if (!process_request(connection, last, closed, nullptr) || closed || last) break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
};

namespace {

std::string jsonText(const json &value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // DEL is the one control character JSON lets through unescaped; it can
    // only stand inside a string here.
    std::string out;
    for (char c : text) {
        if (c == '\x7f')
            out += "\\u007f";
        else
            out += c;
    }
    return out;
}

void reply(httplib::Response &res, int status, const json &body) {
    res.status = status;
    res.set_content(jsonText(body), "application/json; charset=utf-8");
}

void fail(httplib::Response &res, int status, const std::string &why) {
    reply(res, status, json{{"error", why}});
}

void fail(httplib::Response &res, int status, const std::string &why, const char *code) {
    reply(res, status, json{{"error", why}, {"code", code}});
}

// The phone a request comes from: the page's random id, or its address.
std::string phoneOf(const httplib::Request &req) {
    const std::string id = req.get_header_value("X-Tunedeck-Phone");
    const bool valid =
        id.size() >= 8 && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    return valid ? id : "addr:" + req.remote_addr;
}

std::string letterText(int machine) {
    return std::string(1, td::sendLetters[machine]);
}

bool isSongNumber(const std::string &n) {
    if (n.empty() || n.size() > 9) return false;
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool parseLimit(const httplib::Request &req, std::size_t fallback, std::size_t most,
                std::size_t &limit) {
    limit = fallback;
    if (!req.has_param("limit")) return true;
    const std::string text = req.get_param_value("limit");
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    limit = std::stoul(text);
    return limit >= 1 && limit <= most;
}

// A JSON object body; false with the response set when it is not one.
bool objectBody(const httplib::Request &req, httplib::Response &res, json &body) {
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        fail(res, 400, "the body is not a JSON object in UTF-8");
        return false;
    }
    return true;
}

// A string member, at most maxTextBytes of text with no control character.
bool textMember(const json &body, const char *name, bool required, std::string &out,
                std::string &why) {
    out.clear();
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) {
        if (required) why = std::string(name) + " is missing";
        return !required;
    }
    if (!it->is_string()) {
        why = std::string(name) + " is not a string";
        return false;
    }
    out = it->get<std::string>();
    if (out.size() > maxTextBytes || !cleanUtf8(out)) {
        why = std::string(name) + " is too long or holds control characters";
        return false;
    }
    if (required && out.empty()) {
        why = std::string(name) + " is empty";
        return false;
    }
    return true;
}

} // namespace

class Routes {
  public:
    explicit Routes(const RemoteParts &parts) : p_(parts) {}

    void install(httplib::Server &s) {
        s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            return screen(req, res);
        });
        for (int i = 0; i < pageAssetCount; ++i) {
            const PageAsset &asset = pageAssets[i];
            std::string path = "/";
            if (asset.name != "index.html") path.append(asset.name);
            s.Get(path, [&asset](const httplib::Request &, httplib::Response &res) {
                res.set_content(asset.bytes.data(), asset.bytes.size(), std::string(asset.type));
            });
        }
        s.Get("/api/machines",
              [this](const httplib::Request &req, httplib::Response &res) { machines(req, res); });
        s.Get("/api/status",
              [this](const httplib::Request &, httplib::Response &res) { status(res); });
        s.Get("/api/search",
              [this](const httplib::Request &req, httplib::Response &res) { search(req, res); });
        s.Post("/api/send",
               [this](const httplib::Request &req, httplib::Response &res) { send(req, res); });
        s.Get("/api/history",
              [this](const httplib::Request &req, httplib::Response &res) { history(req, res); });
        s.Get("/api/favourites", [this](const httplib::Request &req, httplib::Response &res) {
            favourites(req, res);
        });
        s.Put("/api/favourites", [this](const httplib::Request &req, httplib::Response &res) {
            changeFavourite(req, res, true);
        });
        s.Delete("/api/favourites", [this](const httplib::Request &req, httplib::Response &res) {
            changeFavourite(req, res, false);
        });
    }

  private:
    // What every request passes before its route: the query's size, the
    // key on the API, parameters in UTF-8.
    httplib::Server::HandlerResponse screen(const httplib::Request &req, httplib::Response &res) {
        using R = httplib::Server::HandlerResponse;
        const std::size_t question = req.target.find('?');
        if (question != std::string::npos && req.target.size() - question - 1 > maxQueryBytes) {
            fail(res, 414, "the query is longer than 2048 bytes");
            return R::Handled;
        }
        if (req.path.rfind("/api/", 0) == 0) {
            if (!sameKey(req.get_header_value("X-Tunedeck-Key"), p_.key)) {
                res.status = 403;
                return R::Handled;
            }
        }
        for (const auto &[name, value] : req.params) {
            if (!cleanUtf8(name) || !cleanUtf8(value)) {
                fail(res, 400, "a parameter is not UTF-8 text");
                return R::Handled;
            }
        }
        return R::Unhandled;
    }

    bool listed(int machine) const {
        return std::find(p_.machines.begin(), p_.machines.end(), machine) != p_.machines.end();
    }

    void machines(const httplib::Request &, httplib::Response &res) {
        json out = json::array();
        for (int m : p_.machines)
            out.push_back({{"name", machineName(m)}, {"letter", letterText(m)}});
        reply(res, 200, out);
    }

    void status(httplib::Response &res) {
        json out =
            p_.catalogue != nullptr ? catalogueStatusJson(p_.catalogue->status()) : json::object();
        out["search"] = "scan";
        reply(res, 200, out);
    }

    void search(const httplib::Request &req, httplib::Response &res) {
        SongQuery query;
        for (const auto &param : req.params) {
            const std::string &name = param.first;
            const bool known = name == "q" || name == "machines" || name == "limit" ||
                               std::any_of(std::begin(criterionColumns), std::end(criterionColumns),
                                           [&name](const char *c) { return name == c; });
            if (!known) return fail(res, 400, "no search parameter named " + name);
            if (param.second.size() > maxTextBytes) return fail(res, 400, name + " is too long");
        }
        query.anyText = req.get_param_value("q");
        for (int i = 0; i < td::criterionCount; ++i)
            query.criteria[i] = req.get_param_value(criterionColumns[i]);
        if (!parseLimit(req, defaultSearchLimit, maxSearchLimit, query.limit))
            return fail(res, 400, "limit is not a number from 1 to 10000");
        if (req.has_param("machines")) {
            std::vector<int> named;
            const std::string list = req.get_param_value("machines");
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = list.find(',', start);
                const std::string name = list.substr(start, comma - start);
                const int m = machineByName(name);
                if (m < 0 || !listed(m))
                    return fail(res, 400, "no karaoke system named " + name + " here");
                named.push_back(m);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            for (int m : p_.machines)
                if (std::find(named.begin(), named.end(), m) != named.end())
                    query.machines.push_back(m);
        } else {
            query.machines = p_.machines;
        }
        const SongsFound found = p_.songs.find(query);
        json rows = json::array();
        for (const SongRow &r : found.rows)
            rows.push_back({{"title", r.title},
                            {"artist", r.artist},
                            {"title_reading", r.titleReading},
                            {"artist_reading", r.artistReading},
                            {"memo", r.memo},
                            {"machine", machineName(r.machine)},
                            {"letter", letterText(r.machine)},
                            {"number", r.number}});
        reply(res, 200, json{{"rows", rows}, {"complete", found.complete}});
    }

    void send(const httplib::Request &req, httplib::Response &res) {
        json body;
        if (!objectBody(req, res, body)) return;
        std::string machine, number, singer, why;
        if (!textMember(body, "machine", true, machine, why) ||
            !textMember(body, "number", true, number, why) ||
            !textMember(body, "singer", false, singer, why))
            return fail(res, 400, why);
        const int m = machineByName(machine);
        if (m < 0 || !listed(m))
            return fail(res, 400, "no karaoke system named " + machine + " here");
        if (!isSongNumber(number))
            return fail(res, 400, "the number is not 1 to 9 digits and hyphens");
        HistoryEntry entry{};
        char when[20];
        td::formatHistoryTime(std::time(nullptr), when);
        entry.time = when;
        entry.machine = machineName(m);
        entry.letter = td::sendLetters[m];
        entry.number = number;
        entry.singer = singer;
        SongRow song;
        if (p_.songs.songFor(m, number, song)) {
            entry.title = song.title;
            entry.artist = song.artist;
        }
        const long id = p_.sends.ask(entry);
        if (id == SendQueue::stopping) return fail(res, 503, "the remote is stopping");
        if (id < 0) return fail(res, 429, "50 sends are waiting already");
        reply(res, 202, json{{"id", id}, {"state", "queued"}});
    }

    void history(const httplib::Request &req, httplib::Response &res) {
        std::size_t limit = 0;
        if (!parseLimit(req, defaultHistoryLimit, maxHistoryLimit, limit))
            return fail(res, 400, "limit is not a number from 1 to 10000");
        json out = json::array();
        for (const HistoryEntry &e : p_.history.newest(limit))
            out.push_back({{"id", e.id},
                           {"time", e.time},
                           {"machine", e.machine},
                           {"letter", std::string(1, e.letter)},
                           {"number", e.number},
                           {"title", e.title},
                           {"artist", e.artist},
                           {"singer", e.singer},
                           {"state", e.state},
                           {"outcome", e.outcome}});
        reply(res, 200, out);
    }

    json favouriteList(const std::string &singer) {
        json out = json::array();
        for (const Favourite &f : p_.favourites.of(singer)) {
            const int m = machineByName(f.machine);
            out.push_back({{"machine", f.machine},
                           {"letter", m < 0 ? std::string() : letterText(m)},
                           {"number", f.number},
                           {"title", f.title},
                           {"artist", f.artist}});
        }
        return out;
    }

    void favourites(const httplib::Request &req, httplib::Response &res) {
        const std::string singer = req.get_param_value("singer");
        if (singer.empty() || singer.size() > maxTextBytes)
            return fail(res, 400, "singer is missing or too long");
        reply(res, 200, favouriteList(singer));
    }

    void changeFavourite(const httplib::Request &req, httplib::Response &res, bool add) {
        json body;
        if (!objectBody(req, res, body)) return;
        std::string singer, machine, number, why;
        if (!textMember(body, "singer", true, singer, why) ||
            !textMember(body, "machine", true, machine, why) ||
            !textMember(body, "number", true, number, why))
            return fail(res, 400, why);
        const int m = machineByName(machine);
        if (m < 0) return fail(res, 400, "no karaoke system named " + machine);
        if (!isSongNumber(number))
            return fail(res, 400, "the number is not 1 to 9 digits and hyphens");
        FavouriteChange done = FavouriteChange::done;
        if (add) {
            SongRow song;
            if (!p_.songs.songFor(m, number, song))
                return fail(res, 400, "no song has that number there");
            done = p_.favourites.add({singer, machineName(m), number, song.title, song.artist},
                                     phoneOf(req));
        } else {
            done = p_.favourites.remove(singer, machineName(m), number, phoneOf(req), false);
        }
        switch (done) {
        case FavouriteChange::done:
            return reply(res, 200, favouriteList(singer));
        case FavouriteChange::notYourSinger:
            return fail(res, 403, "another phone made this singer", "not_your_singer");
        case FavouriteChange::favouritesFull:
            return fail(res, 409, "the singer has 500 favourites already", "favourites_full");
        case FavouriteChange::singersFull:
            return fail(res, 409, "1000 singers have favourites already", "singers_full");
        case FavouriteChange::notWritten:
            break;
        }
        fail(res, 500, "the favourites file cannot be written");
    }

    RemoteParts p_;
};

RemoteServer::RemoteServer(const RemoteParts &parts)
    : http_(std::make_unique<HttpServer>()), routes_(std::make_unique<Routes>(parts)) {
    routes_->install(*http_);
    http_->set_default_headers(everyResponse);
    http_->set_payload_max_length(maxBodyBytes);
    http_->set_read_timeout(readTimeoutSeconds);
    http_->set_write_timeout(readTimeoutSeconds);
    http_->set_keep_alive_timeout(keepAliveSeconds);
    http_->set_keep_alive_max_count(10000);
    http_->set_tcp_nodelay(true);
    http_->new_task_queue = [] { return new ConnectionPool(); };
}

RemoteServer::~RemoteServer() {
    stop();
}

bool RemoteServer::bind(const std::string &host, int port) {
    if (port == 0) {
        port_ = http_->bind_to_any_port(host);
        return port_ > 0;
    }
    if (!http_->bind_to_port(host, port)) return false;
    port_ = port;
    return true;
}

bool RemoteServer::serve() {
    return http_->listen_after_bind();
}

void RemoteServer::stop() {
    http_->stopping = true;
    http_->stop();
}

} // namespace remote
