#include "remote/json_text.h"

namespace remote {

namespace {

// DEL is the one control character JSON lets through unescaped; it can
// only stand inside a string.
std::string delEscaped(std::string text) {
    if (text.find('\x7f') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\x7f')
            out += "\\u007f";
        else
            out += c;
    }
    return out;
}

// The length of the well-formed UTF-8 character at s[i] (lead byte c, at
// least 0x80): no stray or missing trail byte, no overlong form, no
// surrogate, nothing past U+10FFFF. 0 when it is not one.
std::size_t characterLength(const unsigned char *s, std::size_t n, std::size_t i, unsigned c) {
    std::size_t more;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n - i <= more) return 0;
    if (s[i + 1] < low || s[i + 1] > high) return 0;
    for (std::size_t k = 2; k <= more; ++k)
        if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
    return more + 1;
}

} // namespace

std::string jsonText(const nlohmann::ordered_json &value) {
    return delEscaped(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void appendJsonString(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    const std::size_t start = out.size();
    out += '"';
    std::size_t plain = 0; // the start of the bytes not yet copied
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c >= 0x80) {
            const std::size_t length = characterLength(s, n, i, c);
            if (length == 0) {
                // Rare (a catalogue's raw bytes): the library's own replacement rules.
                out.resize(start);
                out += jsonText(nlohmann::ordered_json(std::string(text)));
                return;
            }
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) {
            ++i;
            continue;
        }
        out.append(text, plain, i - plain);
        plain = ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text, plain, n - plain);
    out += '"';
}

} // namespace remote
