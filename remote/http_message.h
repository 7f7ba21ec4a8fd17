// A request as the routes see it, whole and already within its bounds, and
// the answer they give. The connections' side (remote/connections.h) reads
// and writes them; the routes know nothing of sockets.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote {

struct HttpRequest {
    std::string method;
    std::string path;                                         // percent-decoded
    std::string query;                                        // as sent, after '?'
    std::vector<std::pair<std::string, std::string>> params;  // the query's, decoded
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string clientAddress; // the peer's address, without its port

    // The first value of the header (name in lower case); empty when none.
    std::string header(std::string_view name) const {
        for (const auto &[n, v] : headers)
            if (n == name) return v;
        return {};
    }
    bool hasParam(std::string_view name) const {
        for (const auto &p : params)
            if (p.first == name) return true;
        return false;
    }
    std::string param(std::string_view name) const {
        for (const auto &[n, v] : params)
            if (n == name) return v;
        return {};
    }
};

// Every JSON answer's, errors too.
constexpr char jsonContentType[] = "application/json; charset=utf-8";

struct HttpResponse {
    int status = 200;
    std::string contentType; // none for an empty body
    std::string body;
    bool eventStream = false; // the answer is the event stream, kept open
    std::vector<std::pair<std::string, std::string>> headers; // beside the policy ones
};

// Percent-decoding, '+' as a space in a query; false on a broken escape.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string &out);
// The query's name=value pairs, in order; false on a broken escape.
bool parseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>> &params);

} // namespace remote
