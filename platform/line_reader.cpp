#include "platform/line_reader.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace platform {

namespace {

const iconv_t noIconv = reinterpret_cast<iconv_t>(-1);
constexpr char getaSjis[] = "\x81\xac";

// The start of the last character of a text and its cells.
std::size_t lastCharacter(const char *text, std::size_t length, Encoding encoding, int &cells) {
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    cells = 1;
    if (length == 0) return 0;
    if (encoding == Encoding::utf8) {
        std::size_t start = length - 1;
        while (start > 0 && length - start < 4 && (t[start] & 0xC0) == 0x80)
            --start;
        char32_t c;
        if (decodeUtf8(t + start, length - start, c) == length - start) {
            int w = cellWidth(c);
            cells = w > 0 ? w : 1;
            return start;
        }
        return length - 1;
    }
    if (encoding == Encoding::shiftJis) {
        std::size_t at = 0, start = 0;
        while (at < length) {
            start = at;
            at += (isSjisLead(t[at]) && at + 1 < length) ? 2 : 1;
        }
        cells = static_cast<int>(length - start);
        return start;
    }
    return length - 1;
}

void echoBytes(OutputSink *echo, const char *bytes, std::size_t n) {
    if (echo) sinkPut(*echo, bytes, n);
}

// Shift-JIS typed at a Shift-JIS terminal: kept where it is a character.
std::size_t checkSjis(const unsigned char *in, std::size_t length, char *out) {
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    std::size_t n = 0;
    for (std::size_t i = 0; i < length;) {
        unsigned char c = in[i];
        if (c < 0x80 || isHalfWidthKatakana(c)) {
            out[n++] = static_cast<char>(c);
            ++i;
            continue;
        }
        bool valid = false;
        if (isSjisLead(c) && i + 1 < length && isSjisTrail(in[i + 1]) && cd != noIconv) {
            char pair[2] = {static_cast<char>(c), static_cast<char>(in[i + 1])};
            char utf8[8];
            char *src = pair;
            char *dst = utf8;
            std::size_t srcLeft = 2, dstLeft = sizeof utf8;
            valid = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
            if (!valid) ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        if (valid) {
            out[n++] = static_cast<char>(c);
            out[n++] = static_cast<char>(in[i + 1]);
            i += 2;
        } else {
            std::memcpy(out + n, getaSjis, 2);
            n += 2;
            i += isSjisLead(c) && i + 1 < length && isSjisTrail(in[i + 1]) ? 2 : 1;
        }
    }
    if (cd != noIconv) ::iconv_close(cd);
    return n;
}

// Any other encoding through iconv; what does not convert becomes 〓, one
// for each character (UTF-8) or byte (other encodings).
std::size_t convertToSjis(const unsigned char *in, std::size_t length, const Codeset &codeset,
                          char *out, std::size_t capacity) {
    iconv_t cd = ::iconv_open("CP932", codeset.name);
    if (cd == noIconv) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < length && n < capacity; ++i)
            out[n++] = in[i] < 0x80 ? static_cast<char>(in[i]) : '?';
        return n;
    }
    char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    std::size_t srcLeft = length;
    char *dst = out;
    std::size_t dstLeft = capacity;
    while (srcLeft > 0) {
        if (::iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        const int error = errno;
        if (error == E2BIG || dstLeft < 2) break;
        std::size_t skip = error == EINVAL ? srcLeft : 1; // a character cut off at the end
        char32_t c;
        if (codeset.encoding == Encoding::utf8) {
            std::size_t n = decodeUtf8(reinterpret_cast<unsigned char *>(src), srcLeft, c);
            if (n > 0) skip = n;
        }
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::memcpy(dst, getaSjis, 2);
        dst += 2;
        dstLeft -= 2;
        src += skip;
        srcLeft -= skip;
    }
    ::iconv_close(cd);
    return capacity - dstLeft;
}

} // namespace

void typedLineReset(TypedLine &line) {
    line.length = 0;
    line.any = false;
    line.ended = false;
}

std::size_t gatherLine(TypedLine &line, const unsigned char *input, std::size_t count,
                       OutputSink *echo, Encoding encoding) {
    std::size_t i = 0;
    while (i < count && !line.ended) {
        const unsigned char c = input[i++];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i < count && input[i] == '\n') ++i;
            line.ended = true;
            echoBytes(echo, "\n", 1);
            break;
        }
        line.any = true;
        if (echo && (c == 0x7F || c == 0x08)) {
            if (line.length == 0) continue;
            int cells;
            line.length = lastCharacter(line.bytes, line.length, encoding, cells);
            for (int k = 0; k < cells; ++k)
                echoBytes(echo, "\b \b", 3);
            continue;
        }
        if (line.length < sizeof line.bytes) {
            line.bytes[line.length++] = static_cast<char>(c);
            if (c >= 0x20 && c != 0x7F) echoBytes(echo, reinterpret_cast<const char *>(&c), 1);
        }
    }
    return i;
}

std::size_t sjisCut(const char *text, std::size_t length, std::size_t limit) {
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    std::size_t at = 0;
    while (at < length) {
        std::size_t size = isSjisLead(t[at]) && at + 1 < length ? 2 : 1;
        if (at + size > limit) break;
        at += size;
    }
    return at;
}

std::size_t storeLine(const char *typed, std::size_t length, const Codeset &codeset, char *slot,
                      std::size_t capacity) {
    if (capacity == 0) return 0;
    // Each typed byte gives at most two bytes of Shift-JIS.
    char sjis[2 * sizeof TypedLine::bytes];
    if (length > sizeof TypedLine::bytes) length = sizeof TypedLine::bytes;
    const auto *in = reinterpret_cast<const unsigned char *>(typed);
    std::size_t n = codeset.encoding == Encoding::shiftJis
                        ? checkSjis(in, length, sjis)
                        : convertToSjis(in, length, codeset, sjis, sizeof sjis);
    std::size_t kept = sjisCut(sjis, n, capacity - 1);
    std::memcpy(slot, sjis, kept);
    slot[kept] = 0;
    return kept;
}

} // namespace platform
