/*
 * Speaks HTTP/1.1 over plain sockets for the tests. Client sends a request and reads its whole
 * answer, keeping the connection and any bytes past that answer in held_ for the next request.
 * Stream sends one GET and hands out the body while it is still arriving: bytes come into raw_,
 * fill takes the chunk framing off into body_, and readLine cuts lines from there. Both build on
 * the same helpers for connecting, sending, reading and parsing the head, and report failure as an
 * empty Result or false.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport::http {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only the ASCII letters, so the comparison does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Takes numeric addresses only, since inet_pton looks up no names; a colon marks the host as IPv6.
// Returns -1 on failure, otherwise a socket the caller must close.
int connectTo(const std::string &host, int port) {
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    const bool six = host.find(':') != std::string::npos;
    const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int ok = 0;
    if (six) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<std::uint16_t>(port));
        ok = ::inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr);
        // ok is 1 after a good address and is then set again by connect, so the one test below
        // catches a malformed address and a refused connection alike.
        if (ok == 1) ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0;
    } else {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<std::uint16_t>(port));
        ok = ::inet_pton(AF_INET, host.c_str(), &a4.sin_addr);
        if (ok == 1) ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a4), sizeof a4) == 0;
    }
    if (ok != 1) {
        ::close(fd);
        return -1;
    }
    // Small requests go out at once instead of waiting for earlier bytes to be acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool sendAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error here, where SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// More bytes into held, waiting up to milliseconds; false on end or timeout.
bool readMore(int fd, std::string &held, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, milliseconds);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    held.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Parses the status line and headers; false when they are not an answer.
bool parseHead(std::string_view head, Response &r) {
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    // In "HTTP/1.1 200" the code starts at 9 and ends at 12, so a shorter line cannot hold one.
    if (!status.starts_with("HTTP/1.") || status.size() < 12) return false;
    r.status = std::atoi(std::string(status.substr(9, 3)).c_str());
    std::size_t at = lineEnd + 2;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end - at);
        // The callers cut the head before its blank line, so the last header has no line end: end
        // is npos, substr takes the rest and the loop stops.
        at = end == std::string_view::npos ? head.size() : end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return true;
}

// The longest wait for each read, not for the whole answer, which may take longer if it keeps
// arriving.
constexpr int answerMilliseconds = 10000;

} // namespace

// Gives the first header of that name. A missing header and an empty one both come back as an
// empty string.
std::string Response::header(std::string_view name) const {
    for (const auto &[n, v] : headers)
        if (sameName(n, name)) return v;
    return {};
}

Client::~Client() {
    drop();
}

// Held bytes go with the connection, or they would be taken for the start of the next one's
// answer. May be called again when already closed.
void Client::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_.clear();
}

bool Client::connectOnce() {
    if (fd_ >= 0) return true;
    fd_ = connectTo(host_, port_);
    return fd_ >= 0;
}

Result Client::request(const std::string &method, const std::string &path, const Headers &headers,
                       const std::string &body, const std::string &contentType) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    // A POST or PUT without a body still states a length of 0, so the server knows that nothing
    // follows.
    if (!body.empty() || method == "POST" || method == "PUT") {
        if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    // A kept connection the server has closed meanwhile is tried once more, anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Must be read before connectOnce, after which fd_ is set either way.
        const bool reused = fd_ >= 0;
        if (!connectOnce()) return {};
        if (!sendAll(fd_, text)) {
            drop();
            if (reused) continue;
            return {};
        }
        std::size_t headEnd;
        while ((headEnd = held_.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(fd_, held_, answerMilliseconds)) break;
        }
        if (headEnd == std::string::npos) {
            // Noted before drop clears held_. Only a reused connection that gave no byte is tried
            // again; after part of an answer the request has surely reached the server. The second
            // attempt connects anew, so there is no third.
            const bool nothing = held_.empty();
            drop();
            if (reused && nothing) continue;
            return {};
        }
        Response r;
        if (!parseHead(std::string_view(held_).substr(0, headEnd), r)) {
            drop();
            return {};
        }
        // parseHead copied its strings into r, so its text can go; held_ now starts at the body.
        held_.erase(0, headEnd + 4);
        const std::string length = r.header("Content-Length");
        const bool close = sameName(r.header("Connection"), "close");
        if (sameName(r.header("Transfer-Encoding"), "chunked")) {
            for (;;) {
                std::size_t lineEnd;
                while ((lineEnd = held_.find("\r\n")) == std::string::npos)
                    if (!readMore(fd_, held_, answerMilliseconds)) return drop(), Result{};
                const std::size_t size = std::strtoul(held_.c_str(), nullptr, 16);
                // Waits for the size line, the data and the line end after it. For "5", a line
                // end, "hello" and a line end that is 1 + 2 + 5 + 2 = 10 bytes, of which the 5
                // from position 3 are kept. The final chunk of size 0 goes the same way and ends
                // the loop.
                while (held_.size() < lineEnd + 2 + size + 2)
                    if (!readMore(fd_, held_, answerMilliseconds)) return drop(), Result{};
                r.body.append(held_, lineEnd + 2, size);
                held_.erase(0, lineEnd + 2 + size + 2);
                if (size == 0) break;
            }
        } else if (!length.empty() || method == "HEAD" || r.status == 204 || r.status == 304) {
            // No body at all for those, whatever a length says.
            const std::size_t size = method == "HEAD" || r.status == 204 || r.status == 304
                                         ? 0
                                         : std::strtoul(length.c_str(), nullptr, 10);
            while (held_.size() < size)
                if (!readMore(fd_, held_, answerMilliseconds)) return drop(), Result{};
            r.body = held_.substr(0, size);
            held_.erase(0, size);
        } else {
            // With neither a length nor chunks, the body ends where the server closes, so
            // everything up to then is taken and the connection cannot be used again.
            while (readMore(fd_, held_, answerMilliseconds)) {
            }
            r.body = held_;
            drop();
        }
        if (close) drop();
        return Result(std::move(r));
    }
    return {};
}

Stream::~Stream() {
    if (fd_ >= 0) ::close(fd_);
}

// To be called once for each Stream, as fd_ is simply overwritten. True means that a head was
// parsed, whatever its status.
bool Stream::open(const std::string &host, int port, const std::string &path,
                  const Headers &headers) {
    fd_ = connectTo(host, port);
    if (fd_ < 0) return false;
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    if (!sendAll(fd_, text)) return false;
    std::size_t headEnd;
    while ((headEnd = raw_.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd_, raw_, 5000)) return false;
    if (!parseHead(std::string_view(raw_).substr(0, headEnd), head_)) return false;
    raw_.erase(0, headEnd + 4);
    chunked_ = sameName(head_.header("Transfer-Encoding"), "chunked");
    // Bytes that came in along with the head are already plain body here; when chunked they stay
    // in raw_ for fill to decode.
    if (!chunked_) {
        body_ = raw_;
        raw_.clear();
    }
    return true;
}

// True when body_ has grown. chunkLeft_ lasts from call to call, so a chunk may arrive in pieces:
// after a size of 3 and "ab", it stays at 1 until the "c" comes.
bool Stream::fill(int milliseconds) {
    if (!chunked_) return readMore(fd_, body_, milliseconds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Decode what is held: chunk data, then the next chunk's size line.
        bool took = false;
        while (!raw_.empty()) {
            if (chunkLeft_ > 0) {
                const std::size_t n = std::min(chunkLeft_, raw_.size());
                body_.append(raw_, 0, n);
                raw_.erase(0, n);
                chunkLeft_ -= n;
                took = true;
                continue;
            }
            std::size_t at = 0;
            if (raw_.starts_with("\r\n")) at = 2; // the end of the last chunk's data
            const std::size_t lineEnd = raw_.find("\r\n", at);
            // The size line is incomplete, so raw_ is left as it is, with the last chunk's line
            // end still in front, until more arrives.
            if (lineEnd == std::string::npos) break;
            chunkLeft_ = std::strtoul(raw_.c_str() + at, nullptr, 16);
            raw_.erase(0, lineEnd + 2);
            // Data decoded in this same pass still counts as true, so the caller looks at it
            // before it learns of the end.
            if (chunkLeft_ == 0) return took; // the last chunk: the stream ended
        }
        if (took) return true;
        // Each read gets only what is left until the one deadline, so a trickle of small pieces
        // cannot stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readMore(fd_, raw_, static_cast<int>(left.count()))) return false;
    }
}

// A line already held is returned without reading, even with no time given. On false, a part of a
// line stays in body_ for the next call. Only the newline is taken off, so a carriage return
// before it remains.
bool Stream::readLine(std::string &line, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const std::size_t lineEnd = body_.find('\n');
        if (lineEnd != std::string::npos) {
            line = body_.substr(0, lineEnd);
            body_.erase(0, lineEnd + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return false;
    }
}

} // namespace testsupport::http
