/*
 * Cuts a raw query string at '&' and '=' before percent-decoding each piece, so that an escaped
 * %26 or %3D stays inside a name or value instead of splitting it.
 */
#include "remote/http_message.h"

namespace remote {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool percentDecode(std::string_view text, bool plusIsSpace, std::string &out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: for "%4" the size is 2 and i + 2 is 2, so it
            // is refused before they are read.
            if (i + 2 >= text.size()) return false;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

bool parseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>> &params) {
    params.clear();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        std::string name, value;
        if (!percentDecode(pair.substr(0, eq), true, name)) return false;
        // A pair without '=' keeps an empty value: eq is npos, and substr(0, npos) above took the
        // whole pair as the name.
        if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), true, value))
            return false;
        params.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

} // namespace remote
