// A small HTTP/1.1 client for the remote's tests and bench: one keep-alive
// connection, requests one at a time, Content-Length and chunked bodies, and
// a streamed answer read a line at a time. Loopback only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    int status = 0;
    std::string body;
    Headers headers; // names as sent
    // The first value of the header, its name in any case; empty when none.
    std::string header(std::string_view name) const;
};

// An answer, or none when the connection failed.
class Result {
  public:
    Result() = default;
    explicit Result(Response r) : response_(std::move(r)) {}
    explicit operator bool() const { return response_.has_value(); }
    const Response *operator->() const { return &*response_; }
    const Response &operator*() const { return *response_; }

  private:
    std::optional<Response> response_;
};

class Client {
  public:
    Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    Result request(const std::string &method, const std::string &path, const Headers &headers,
                   const std::string &body = "", const std::string &contentType = "");
    Result get(const std::string &path, const Headers &headers = {}) {
        return request("GET", path, headers);
    }
    Result post(const std::string &path, const Headers &headers, const std::string &body) {
        return request("POST", path, headers, body, "application/json");
    }

  private:
    bool connectOnce();
    void drop();

    std::string host_;
    int port_;
    int fd_ = -1;
    std::string held_; // bytes read past the last answer
};

// A GET whose answer stays open: its head, then its body a line at a time.
class Stream {
  public:
    ~Stream();
    // False when the connection fails or the head does not come within 5 s.
    bool open(const std::string &host, int port, const std::string &path, const Headers &headers);
    const Response &head() const { return head_; }
    // The next line of the body, without its line feed; false when none
    // came within milliseconds or the stream ended.
    bool readLine(std::string &line, int milliseconds);

  private:
    bool fill(int milliseconds);

    int fd_ = -1;
    Response head_;
    bool chunked_ = false;
    std::string raw_;           // bytes read, not yet decoded
    std::string body_;          // decoded body bytes, not yet taken as lines
    std::size_t chunkLeft_ = 0; // of the chunk being read
};

} // namespace testsupport::http
