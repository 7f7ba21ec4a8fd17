#include "remote/connections.h"

#include "remote/event_stream.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace remote {

unsigned connectionThreads() {
    return std::max(4u, std::thread::hardware_concurrency());
}

const std::pair<const char *, const char *> policyHeaders[4] = {
    {"Content-Security-Policy", "default-src 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

namespace {

using Clock = std::chrono::steady_clock;

std::string addressText(const sockaddr *a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a == nullptr) return {};
    if (a->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, text,
                    sizeof text);
    else if (a->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr, text,
                    sizeof text);
    return text;
}

// One connection, from its start to its close.
struct Peer {
    int fd;                   // its socket
    std::string address;      // the client's address
    Clock::time_point headBy; // when its request's head must be in
    bool awaitingHead;        // a request's head is still to come
};

// One request, from its first line to its answer.
struct Exchange {
    std::string target;    // the request's target as sent
    std::string body;      // as much as came, up to the bound
    bool started = false;  // its head was screened
    bool tooLarge = false; // the body went past the bound
    bool inTurn = false;   // waiting for its turn, the connection suspended
    HttpResponse answered; // its answer, once its turn came (inTurn)
};

// A request waiting for its turn.
struct Turn {
    MHD_Connection *connection; // suspended until answered
    Exchange *exchange;         // where its answer goes
    HttpRequest request;        //
};

std::string errorJson(const char *why, const char *code) {
    return std::string("{\"error\":\"") + why + "\",\"code\":\"" + code + "\"}";
}

} // namespace

struct Connections::Impl {
    Handler handler;
    Events &events;
    TakesTurns takesTurns;
    HangUps hangUps; // ends the streams whose pages went away
    int listenFd = -1;
    MHD_Daemon *daemon = nullptr;

    std::mutex mutex;                               // guards what follows
    std::condition_variable watch;                  // wakes the head watch
    std::unordered_set<Peer *> peers;               // open now
    std::unordered_map<std::string, unsigned> held; // connections open, by address
    bool stopping = false;
    Clock::time_point watchWakes = Clock::time_point::max(); // when the head watch looks next
    std::thread watcher; // closes the connections whose head is late

    // Requests answered in turn. On a connection thread each would hold up
    // the other connections that thread holds, while other threads' answered
    // at once: a few clients waited two or three answers long, and the
    // slowest hundredth of 32 clients' searches took three times the median.
    std::mutex turnMutex;               // guards what follows
    std::condition_variable turnCome;   // a turn is waiting, or the stop
    std::deque<Turn> turns;             // oldest first
    unsigned answering = 0;             // requests that take turns being answered now
    bool turnsStopping = false;         // answer what waits, then end
    std::vector<std::thread> answerers; // take the turns

    Impl(Handler h, Events &e, TakesTurns t)
        : handler(std::move(h)), events(e), takesTurns(std::move(t)) {}

    void answerTurns() {
        std::unique_lock<std::mutex> hold(turnMutex);
        for (;;) {
            turnCome.wait(hold, [this] { return turnsStopping || !turns.empty(); });
            if (turns.empty()) return;
            Turn turn = std::move(turns.front());
            turns.pop_front();
            ++answering;
            hold.unlock();
            turn.exchange->answered = handler(turn.request);
            MHD_resume_connection(turn.connection);
            hold.lock();
            --answering;
        }
    }

    // Answers a request that takes turns at once when nothing else is being
    // answered (a quiet room pays no hand-over); else it waits its turn, its
    // connection suspended. False: it waits.
    bool answeredNow(MHD_Connection *c, Exchange &e, HttpRequest &request, HttpResponse &response) {
        {
            std::unique_lock<std::mutex> hold(turnMutex);
            if (answering != 0 || !turns.empty()) {
                if (!turnsStopping) {
                    e.inTurn = true;
                    MHD_suspend_connection(c);
                    turns.push_back({c, &e, std::move(request)});
                    turnCome.notify_one();
                    return false;
                }
            }
            ++answering;
        }
        response = handler(request);
        const std::lock_guard<std::mutex> hold(turnMutex);
        --answering;
        return true;
    }

    // The head watch: sleeps until the first head deadline, then cuts the
    // connections past theirs (their next read ends, and the library closes them).
    void watchHeads() {
        std::unique_lock<std::mutex> hold(mutex);
        while (!stopping) {
            Clock::time_point first = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (Peer *p : peers) {
                if (!p->awaitingHead) continue;
                if (p->headBy <= now) {
                    p->awaitingHead = false;
                    ::shutdown(p->fd, SHUT_RDWR);
                } else if (p->headBy < first) {
                    first = p->headBy;
                }
            }
            watchWakes = first;
            if (first == Clock::time_point::max())
                watch.wait(hold);
            else
                watch.wait_until(hold, first);
        }
    }

    // The watch is woken only when this deadline comes before the one it
    // sleeps to: a deadline set later than every other (all but always, the
    // next request's on a kept connection) waits for the watch's next look.
    // Waking it at every answer cost each request a thread switch.
    void awaitHead(Peer *p) {
        const std::lock_guard<std::mutex> hold(mutex);
        p->headBy = Clock::now() + std::chrono::seconds(headDeadlineSeconds);
        p->awaitingHead = true;
        if (p->headBy < watchWakes) {
            watchWakes = p->headBy;
            watch.notify_one();
        }
    }

    void headIn(Peer *p) {
        const std::lock_guard<std::mutex> hold(mutex);
        p->awaitingHead = false;
    }

    static void notifyConnection(void *cls, MHD_Connection *c, void **socketContext,
                                 MHD_ConnectionNotificationCode what) {
        auto *self = static_cast<Impl *>(cls);
        if (what == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo *fd =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo *from =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            auto *p = new Peer{fd == nullptr ? -1 : fd->connect_fd,
                               from == nullptr ? std::string() : addressText(from->client_addr),
                               Clock::now() + std::chrono::seconds(headDeadlineSeconds), true};
            *socketContext = p;
            bool over = false;
            {
                const std::lock_guard<std::mutex> hold(self->mutex);
                self->peers.insert(p);
                over = ++self->held[p->address] > connectionsPerAddress;
                if (over) p->awaitingHead = false;
                self->watch.notify_one();
            }
            if (over) refuse(p->fd);
            return;
        }
        auto *p = static_cast<Peer *>(*socketContext);
        if (p == nullptr) return;
        {
            const std::lock_guard<std::mutex> hold(self->mutex);
            self->peers.erase(p);
            const auto it = self->held.find(p->address);
            if (it != self->held.end() && --it->second == 0) self->held.erase(it);
        }
        delete p;
        *socketContext = nullptr;
    }

    // An address over its share: answered before a byte is read, then cut.
    static void refuse(int fd) {
        if (fd < 0) return;
        const std::string body =
            errorJson("too many connections from this address", "too_many_connections");
        std::string text = "HTTP/1.1 503 Service Unavailable\r\n";
        for (const auto &[name, value] : policyHeaders)
            text += std::string(name) + ": " + value + "\r\n";
        text += std::string("Content-Type: ") + jsonContentType +
                "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_RDWR);
    }

    static Peer *peerOf(MHD_Connection *c) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info == nullptr ? nullptr : static_cast<Peer *>(info->socket_context);
    }

    static void *requestBegins(void *, const char *uri, MHD_Connection *) {
        auto *e = new Exchange;
        e->target = uri == nullptr ? "" : uri;
        return e;
    }

    static void requestEnds(void *cls, MHD_Connection *c, void **requestContext,
                            MHD_RequestTerminationCode) {
        delete static_cast<Exchange *>(*requestContext);
        *requestContext = nullptr;
        auto *self = static_cast<Impl *>(cls);
        if (Peer *p = peerOf(c)) self->awaitHead(p);
    }

    static MHD_Result queue(MHD_Connection *c, const HttpResponse &r) {
        MHD_Response *response = MHD_create_response_from_buffer(
            r.body.size(), const_cast<char *>(r.body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        for (const auto &[name, value] : policyHeaders)
            MHD_add_response_header(response, name, value);
        if (!r.contentType.empty())
            MHD_add_response_header(response, "Content-Type", r.contentType.c_str());
        for (const auto &[name, value] : r.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result done = MHD_queue_response(c, static_cast<unsigned>(r.status), response);
        MHD_destroy_response(response);
        return done;
    }

    static MHD_Result queueError(MHD_Connection *c, int status, const char *why, const char *code) {
        HttpResponse r;
        r.status = status;
        r.contentType = jsonContentType;
        r.body = errorJson(why, code);
        return queue(c, r);
    }

    MHD_Result queueStream(MHD_Connection *c) {
        MHD_Response *response = eventStreamResponse(events, hangUps, c);
        if (response == nullptr) return queueError(c, 503, "the remote is stopping", "stopping");
        for (const auto &[name, value] : policyHeaders)
            MHD_add_response_header(response, name, value);
        MHD_add_response_header(response, "Content-Type", eventStreamType);
        // A quiet stream is not idle: its heartbeats keep it, a page gone silent does not.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT,
                                  static_cast<unsigned>(streamIdleSeconds));
        const MHD_Result done = MHD_queue_response(c, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return done;
    }

    static MHD_Result countHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize,
                                  const char *, size_t valueSize) {
        *static_cast<std::size_t *>(cls) += (key == nullptr ? 0 : keySize) + valueSize + 4;
        return MHD_YES;
    }

    static MHD_Result takeHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize,
                                 const char *value, size_t valueSize) {
        auto *headers = static_cast<std::vector<std::pair<std::string, std::string>> *>(cls);
        std::string name(key, keySize);
        for (char &ch : name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        headers->emplace_back(std::move(name),
                              value == nullptr ? std::string() : std::string(value, valueSize));
        return MHD_YES;
    }

    // The head is in: bounded before the body is read.
    MHD_Result screenHead(MHD_Connection *c, Exchange &e) {
        std::size_t headerBytes = 0;
        MHD_get_connection_values_n(c, MHD_HEADER_KIND, countHeader, &headerBytes);
        if (headerBytes > maxHeaderBytes + 2)
            return queueError(c, 431, "the request's headers are over 8 KB", "headers_too_large");
        const std::size_t question = e.target.find('?');
        if (question != std::string::npos && e.target.size() - question - 1 > maxQueryBytes)
            return queueError(c, 414, "the query is longer than 2048 bytes", "uri_too_long");
        const char *length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
        if (length != nullptr &&
            (std::strlen(length) > 9 || std::strtoul(length, nullptr, 10) > maxBodyBytes))
            return queueError(c, 413, "the body is over 4 KB", "too_large");
        return MHD_YES;
    }

    MHD_Result answer(MHD_Connection *c, const char *method, Exchange &e) {
        // The request is in, its body too: the deadline is met.
        if (Peer *p = peerOf(c)) headIn(p);
        if (e.tooLarge) return queueError(c, 413, "the body is over 4 KB", "too_large");
        HttpRequest request;
        request.method = method;
        const std::size_t question = e.target.find('?');
        const std::string_view path = std::string_view(e.target).substr(0, question);
        if (question != std::string::npos) request.query = e.target.substr(question + 1);
        if (!percentDecode(path, false, request.path) || !parseQuery(request.query, request.params))
            return queueError(c, 400, "the address holds a broken % escape", "bad_request");
        MHD_get_connection_values_n(c, MHD_HEADER_KIND, takeHeader, &request.headers);
        request.body = std::move(e.body);
        if (Peer *p = peerOf(c)) request.clientAddress = p->address;
        HttpResponse response;
        if (takesTurns && takesTurns(request)) {
            if (!answeredNow(c, e, request, response)) return MHD_YES;
        } else {
            response = handler(request);
        }
        if (response.eventStream) return queueStream(c);
        return queue(c, response);
    }

    static MHD_Result access(void *cls, MHD_Connection *c, const char *, const char *method,
                             const char *, const char *upload, size_t *uploadSize,
                             void **requestContext) {
        auto *self = static_cast<Impl *>(cls);
        auto *e = static_cast<Exchange *>(*requestContext);
        if (e == nullptr) return MHD_NO;
        if (e->inTurn) {
            // Resumed: its turn came and it is answered.
            e->inTurn = false;
            if (e->answered.eventStream) return self->queueStream(c);
            return queue(c, e->answered);
        }
        if (!e->started) {
            e->started = true;
            return self->screenHead(c, *e);
        }
        if (*uploadSize != 0) {
            if (e->body.size() + *uploadSize > maxBodyBytes)
                e->tooLarge = true;
            else
                e->body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        return self->answer(c, method, *e);
    }
};

Connections::Connections(Handler handler, Events &events, TakesTurns takesTurns)
    : impl_(std::make_unique<Impl>(std::move(handler), events, std::move(takesTurns))) {}

Connections::~Connections() {
    stop();
    if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

bool Connections::listen(const std::string &host, int port, std::string &why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        why = "not an address of this machine";
        return false;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(found);
        why = std::strerror(errno);
        return false;
    }
    // A restart may bind over its old connections' TIME_WAIT; never over a
    // server still listening (no SO_REUSEPORT: the kernel would split the
    // phones between the two).
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    const int bindError = errno;
    ::freeaddrinfo(found);
    if (!bound || ::listen(fd, 512) != 0) {
        const int error = bound ? errno : bindError;
        ::close(fd);
        why = error == EADDRINUSE      ? "in use"
              : error == EADDRNOTAVAIL ? "not an address of this machine"
              : error == EACCES        ? "a port under 1024 needs privileges"
                                       : std::strerror(error);
        return false;
    }
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    port_ = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(a).sin6_port
                                          : reinterpret_cast<sockaddr_in &>(a).sin_port);
    impl_->listenFd = fd;
    return true;
}

bool Connections::start() {
    Impl &i = *impl_;
    if (i.listenFd < 0 || i.daemon != nullptr) return false;
    {
        const std::lock_guard<std::mutex> hold(i.mutex);
        if (i.stopping) return false;
    }
    i.watcher = std::thread([&i] { i.watchHeads(); });
    if (i.takesTurns)
        for (unsigned t = 0; t < connectionThreads(); ++t)
            i.answerers.emplace_back([&i] { i.answerTurns(); });
    i.daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Impl::access, &i, MHD_OPTION_LISTEN_SOCKET, i.listenFd, MHD_OPTION_THREAD_POOL_SIZE,
        connectionThreads(), MHD_OPTION_CONNECTION_LIMIT, maxConnections,
        // The library's own cap, past ours (which answers): a flood is closed unread.
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, 2 * connectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(keepAliveSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::requestBegins, &i, MHD_OPTION_NOTIFY_COMPLETED,
        &Impl::requestEnds, &i, MHD_OPTION_NOTIFY_CONNECTION, &Impl::notifyConnection, &i,
        MHD_OPTION_END);
    return i.daemon != nullptr;
}

void Connections::stop() {
    Impl &i = *impl_;
    {
        const std::lock_guard<std::mutex> hold(i.mutex);
        i.stopping = true;
        i.watch.notify_all();
    }
    // Every suspended stream is resumed and ends before the library stops,
    // and every request waiting its turn is answered.
    i.events.stop();
    {
        const std::lock_guard<std::mutex> hold(i.turnMutex);
        i.turnsStopping = true;
        i.turnCome.notify_all();
    }
    for (std::thread &t : i.answerers)
        t.join();
    i.answerers.clear();
    if (i.daemon != nullptr) {
        MHD_stop_daemon(i.daemon);
        i.daemon = nullptr;
    }
    if (i.watcher.joinable()) i.watcher.join();
}

} // namespace remote
