/*
 * Builds a line of Shift-JIS text from bytes typed one at a time in the terminal's encoding. Each
 * byte goes either through a lead-and-trail check for Shift-JIS terminals or through iconv for the
 * others, and waits in partial until it completes a character. Both ways end in one function that
 * appends to the line and to the answer for the caller, so the two agree. An editor has to be
 * opened before bytes are typed, and finished before its text is read if a cut-off character is to
 * show.
 */
#include "platform/line_reader.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The value iconv_open returns on failure, so a converter that could not be opened and one not
// needed look the same.
const iconv_t noIconv = reinterpret_cast<iconv_t>(-1);
constexpr char getaSjis[] = "\x81\xac";

// Takes all n bytes or none: with one byte of room left, a two-byte character is refused. A
// refusal holds for the rest of this Typed, so nothing later in the same call slips in behind the
// gap.
void take(LineEditor &e, Typed &t, const char *sjis, std::size_t n) {
    if (t.refused || e.length + n > e.limit || t.length + n > sizeof t.taken) {
        t.refused = true;
        return;
    }
    std::memcpy(e.text + e.length, sjis, n);
    e.length += n;
    std::memcpy(t.taken + t.length, sjis, n);
    t.length += n;
}

void takeGeta(LineEditor &e, Typed &t) {
    take(e, t, getaSjis, 2);
}

void dropPartial(LineEditor &e, std::size_t n) {
    std::memmove(e.partial, e.partial + n, e.partialLength - n);
    e.partialLength -= n;
}

// Shift-JIS typed at a Shift-JIS terminal: kept where it is a character.
void typeSjis(LineEditor &e, Typed &t, unsigned char c) {
    if (e.partialLength == 1) {
        const unsigned char lead = e.partial[0];
        // Cleared before c is judged: c either completes the pair or is read anew below. 0x81
        // followed by '1' gives 〓 and then '1'.
        e.partialLength = 0;
        if (isSjisTrail(c)) {
            char pair[2] = {static_cast<char>(lead), static_cast<char>(c)};
            char utf8[8];
            char *src = pair;
            char *dst = utf8;
            std::size_t srcLeft = 2, dstLeft = sizeof utf8;
            // Only the success of the conversion counts; the UTF-8 is thrown away. Without a
            // converter every pair becomes 〓.
            bool valid = e.fromSjis != noIconv && ::iconv(e.fromSjis, &src, &srcLeft, &dst,
                                                          &dstLeft) != static_cast<std::size_t>(-1);
            if (e.fromSjis != noIconv) ::iconv(e.fromSjis, nullptr, nullptr, nullptr, nullptr);
            if (valid)
                take(e, t, pair, 2);
            else
                takeGeta(e, t);
            return;
        }
        takeGeta(e, t); // a lead byte without its trail
    }
    if (c < 0x80 || isHalfWidthKatakana(c)) {
        const char single = static_cast<char>(c);
        take(e, t, &single, 1);
    } else if (isSjisLead(c)) {
        e.partial[0] = c;
        e.partialLength = 1;
    } else {
        takeGeta(e, t);
    }
}

// Any other encoding through iconv, a character at a time; what does not
// convert becomes 〓, one for each character (UTF-8) or byte (others).
void convertPartial(LineEditor &e, Typed &t, bool atEnd) {
    while (e.partialLength > 0) {
        char out[16];
        char *src = reinterpret_cast<char *>(e.partial);
        char *dst = out;
        std::size_t srcLeft = e.partialLength, dstLeft = sizeof out;
        if (e.toSjis == noIconv) {
            // No converter: ASCII only.
            const char c = e.partial[0] < 0x80 ? static_cast<char>(e.partial[0]) : '?';
            take(e, t, &c, 1);
            dropPartial(e, 1);
            continue;
        }
        const std::size_t r = ::iconv(e.toSjis, &src, &srcLeft, &dst, &dstLeft);
        // Saved at once, as the resetting iconv call below may change errno.
        const int error = errno;
        // iconv also returns -1 when it stops after converting something; fewer bytes left shows
        // that it got on.
        if (r != static_cast<std::size_t>(-1) || srcLeft < e.partialLength) {
            // Whole characters converted (with the rest, if any, still to come).
            take(e, t, out, sizeof out - dstLeft);
            dropPartial(e, e.partialLength - srcLeft);
            continue;
        }
        ::iconv(e.toSjis, nullptr, nullptr, nullptr, nullptr);
        // Waits for more bytes only while partial has room, so lineEditorType always finds a free
        // place for its byte.
        if (error == EINVAL && !atEnd && e.partialLength < sizeof e.partial) return;
        std::size_t skip = 1;
        char32_t c;
        if (e.codeset.encoding == Encoding::utf8 && error == EILSEQ) {
            const std::size_t n = decodeUtf8(e.partial, e.partialLength, c);
            if (n > 0) skip = n; // a character with no CP932 form
        } else if (error == EINVAL) {
            skip = e.partialLength; // a character cut off
        }
        takeGeta(e, t);
        dropPartial(e, skip);
    }
}

} // namespace

void lineEditorOpen(LineEditor &e, const Codeset &codeset, std::size_t capacity) {
    e.codeset = codeset;
    e.toSjis =
        codeset.encoding == Encoding::shiftJis ? noIconv : ::iconv_open("CP932", codeset.name);
    e.fromSjis = codeset.encoding == Encoding::shiftJis ? ::iconv_open("UTF-8", "CP932") : noIconv;
    e.length = 0;
    // A capacity of 0 is kept from wrapping round to a huge limit.
    e.limit = capacity == 0 ? 0 : capacity - 1;
    if (e.limit > sizeof e.text) e.limit = sizeof e.text;
    e.partialLength = 0;
}

void lineEditorClose(LineEditor &e) {
    if (e.toSjis != noIconv) ::iconv_close(e.toSjis);
    if (e.fromSjis != noIconv) ::iconv_close(e.fromSjis);
    e.toSjis = e.fromSjis = noIconv;
}

Typed lineEditorType(LineEditor &e, unsigned char byte) {
    Typed t{};
    if (e.codeset.encoding == Encoding::shiftJis) {
        typeSjis(e, t, byte);
        return t;
    }
    e.partial[e.partialLength++] = byte;
    convertPartial(e, t, false);
    return t;
}

// With 'A' and 〓 in the text (3 bytes), the cut at 2 falls back to 1, and 2 is returned.
std::size_t lineEditorErase(LineEditor &e) {
    if (e.partialLength > 0) {
        e.partialLength = 0;
        return 0;
    }
    if (e.length == 0) return 0;
    // The longest start short of the whole text ends where the last character begins.
    const std::size_t start = sjisCut(e.text, e.length, e.length - 1);
    const std::size_t gone = e.length - start;
    e.length = start;
    return gone;
}

Typed lineEditorFinish(LineEditor &e) {
    Typed t{};
    if (e.partialLength == 0) return t;
    if (e.codeset.encoding == Encoding::shiftJis) {
        e.partialLength = 0;
        takeGeta(e, t);
    } else {
        convertPartial(e, t, true);
    }
    return t;
}

bool lineEditorEmpty(const LineEditor &e) {
    return e.length == 0 && e.partialLength == 0;
}

// Walks from the front because a trail byte can have the value of a lead byte or a letter, so a
// boundary cannot be told from the end. A lead byte that ends the text counts as one byte.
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

} // namespace platform
