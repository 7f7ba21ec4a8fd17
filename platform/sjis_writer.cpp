/*
 * Turns a stream of Shift-JIS bytes and CSI sequences into output for the terminal, keeping the
 * screen columns the sender counts on. sjisWriterWrite is a state machine over held: empty, a lead
 * byte, or a sequence begun by ESC. putFresh handles a byte that continues nothing, putDoubleByte
 * a finished pair and endSequence a finished sequence. Each of them also tells the text memory, if
 * one is attached, in the sender's own codes and not in what the terminal is shown.
 */
#include "platform/sjis_writer.h"

#include <cstring>

namespace platform {

namespace {

constexpr unsigned char escape = 0x1B;
const iconv_t noIconv = reinterpret_cast<iconv_t>(-1);
constexpr char hiddenFunctionKeys[] = "\x1b[>1h";
constexpr char geta[] = "\xe3\x80\x93"; // 〓 in UTF-8
constexpr char getaSjis[] = "\x81\xac";

void put(OutputSink &out, const char *bytes, std::size_t count) {
    sinkPut(out, bytes, count);
}
void put(OutputSink &out, char c) {
    sinkPut(out, &c, 1);
}

// Converts with one call; the number of bytes made, or 0 on failure.
std::size_t convert(iconv_t cd, const char *in, std::size_t inLength, char *out,
                    std::size_t outCapacity) {
    // A converter that was not opened counts as a failed conversion, so callers reach their '?' or
    // 〓 fallback without a test of their own.
    if (cd == noIconv) return 0;
    char *src = const_cast<char *>(in);
    char *dst = out;
    std::size_t srcLeft = inLength, dstLeft = outCapacity;
    std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // The reset below keeps a failed character from affecting the next one, since the converter
    // lives as long as the writer.
    if (r == static_cast<std::size_t>(-1) || srcLeft != 0) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    return outCapacity - dstLeft;
}

// Writes UTF-8 text of the given cells in the target encoding.
void putText(SjisWriter &w, OutputSink &out, const char *utf8, std::size_t length, int cells) {
    if (w.target.encoding == Encoding::utf8) {
        put(out, utf8, length);
        return;
    }
    char buffer[16];
    std::size_t n = convert(w.toTarget, utf8, length, buffer, sizeof buffer);
    if (n > 0)
        put(out, buffer, n);
    else
        for (int i = 0; i < cells; ++i)
            put(out, '?');
}

void putGeta(SjisWriter &w, OutputSink &out) {
    // Needs its own branch because toTarget is not opened for Shift-JIS; the bytes are written
    // ready-made.
    if (w.target.encoding == Encoding::shiftJis)
        put(out, getaSjis, 2);
    else
        putText(w, out, geta, 3, 2);
}

void remember(SjisWriter &w, unsigned char byte) {
    if (w.memory) textMemoryPut(*w.memory, byte);
}

void putDoubleByte(SjisWriter &w, OutputSink &out, unsigned char lead, unsigned char trail) {
    // Recorded before the conversion, so the memory keeps the real code even when the screen shows
    // 〓.
    if (w.memory) textMemoryPutPair(*w.memory, lead, trail);
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char utf8[8];
    std::size_t n = convert(w.fromSjis, pair, 2, utf8, sizeof utf8);
    char32_t c = 0;
    // U+E000 to U+F8FF is the private use area, where CP932's user-defined codes land.
    if (n == 0 || decodeUtf8(reinterpret_cast<unsigned char *>(utf8), n, c) != n ||
        (c >= 0xE000 && c <= 0xF8FF)) {
        putGeta(w, out); // unassigned or user-defined
        return;
    }
    if (w.target.encoding == Encoding::shiftJis) {
        put(out, pair, 2);
        return;
    }
    // Example: 0x83 0xBF is α. If its width is 1, a blank follows to fill the second cell, unless
    // ambiguousWide says the terminal already draws it over two.
    int width = cellWidth(c);
    if (width == 2) {
        putText(w, out, utf8, n, 2);
    } else if (width == 1) {
        putText(w, out, utf8, n, 1);
        if (!w.ambiguousWide) put(out, ' ');
    } else {
        putGeta(w, out);
    }
}

void putHalfWidth(SjisWriter &w, OutputSink &out, unsigned char c) {
    if (w.target.encoding == Encoding::shiftJis) {
        put(out, static_cast<char>(c));
        return;
    }
    const char single = static_cast<char>(c);
    char utf8[8];
    std::size_t n = convert(w.fromSjis, &single, 1, utf8, sizeof utf8);
    if (n == 0)
        put(out, '?');
    else
        putText(w, out, utf8, n, 1);
}

void endSequence(SjisWriter &w, OutputSink &out) {
    if (w.memory) textMemorySequence(*w.memory, w.held, w.heldLength);
    const char *s = reinterpret_cast<const char *>(w.held);
    // sizeof counts the closing NUL, hence the - 1: the sequence is 5 bytes. The memory has been
    // given it by now, though the terminal is not.
    if (!(w.heldLength == sizeof hiddenFunctionKeys - 1 &&
          std::memcmp(s, hiddenFunctionKeys, w.heldLength) == 0))
        put(out, s, w.heldLength);
    w.heldLength = 0;
}

// Call it only with nothing held, since it may start a new held item. ESC and LF are control bytes
// too, so they have to be tested before the general control case.
void putFresh(SjisWriter &w, OutputSink &out, unsigned char c) {
    if (c == escape || isSjisLead(c)) {
        w.held[0] = c;
        w.heldLength = 1;
    } else if (c == '\n') {
        if (w.memory) textMemoryLineFeed(*w.memory);
        put(out, '\n');
    } else if (c < 0x20 || c == 0x7F) {
        remember(w, c);
        put(out, ' ');
    } else if (c < 0x7F) {
        remember(w, c);
        put(out, static_cast<char>(c));
    } else if (isHalfWidthKatakana(c)) {
        remember(w, c);
        putHalfWidth(w, out, c);
    } else {
        remember(w, c);
        put(out, '?');
    }
}

} // namespace

bool sjisWriterOpen(SjisWriter &w, const Codeset &target) {
    // Clears memory and ambiguousWide as well, so set them after opening. A writer already open
    // must be closed first, or its converters are lost.
    w = SjisWriter{};
    w.target = target;
    w.fromSjis = ::iconv_open("UTF-8", "CP932");
    w.toTarget = noIconv;
    if (target.encoding == Encoding::other) w.toTarget = ::iconv_open(target.name, "UTF-8");
    return w.fromSjis != noIconv && (target.encoding != Encoding::other || w.toTarget != noIconv);
}

// Also right after a failed open, which may have opened one of the two, and harmless when
// repeated. The writer must have been through sjisWriterOpen, which is what sets an unused
// converter to noIconv.
void sjisWriterClose(SjisWriter &w) {
    if (w.fromSjis != noIconv) ::iconv_close(w.fromSjis);
    if (w.toTarget != noIconv) ::iconv_close(w.toTarget);
    w.fromSjis = w.toTarget = noIconv;
}

void sjisWriterWrite(SjisWriter &w, const unsigned char *bytes, std::size_t count,
                     OutputSink &out) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (w.heldLength == 0) {
            putFresh(w, out, c);
        } else if (w.held[0] != escape) { // a lead byte waits for its trail
            // Emptied first because putFresh may fill held again; the lead byte itself can still
            // be read from held[0].
            w.heldLength = 0;
            if (isSjisTrail(c)) {
                putDoubleByte(w, out, w.held[0], c);
            } else {
                // The lead byte takes its one cell and c is treated as new: 0x81 then LF gives a
                // blank and a line feed.
                remember(w, w.held[0]);
                put(out, ' ');
                putFresh(w, out, c);
            }
        } else if (w.heldLength == 1) { // ESC
            if (c == '[') {
                w.held[w.heldLength++] = c;
            } else {
                // Just the ESC is lost; c may be text or another ESC that starts a sequence.
                w.heldLength = 0;
                putFresh(w, out, c);
            }
        } else if (c >= 0x20 && c <= 0x3F) { // parameter or intermediate byte
            // A full buffer marks a sequence too long to be ours: it is dropped whole.
            if (w.heldLength < sizeof w.held) w.held[w.heldLength++] = c;
        } else if (c >= 0x40 && c <= 0x7E) { // final byte
            // With 24 bytes of room, 23 held bytes and the final one still pass; 24 already held
            // means the sequence was longer, and nothing of it is written.
            if (w.heldLength == sizeof w.held) {
                w.heldLength = 0;
            } else {
                w.held[w.heldLength++] = c;
                endSequence(w, out);
            }
        } else { // not a sequence after all: drop it
            // A control byte inside a sequence still counts: ESC [ 3 LF loses the first three
            // bytes but feeds the line.
            w.heldLength = 0;
            putFresh(w, out, c);
        }
    }
}

void sjisWriterFinish(SjisWriter &w, OutputSink &out) {
    // After this a trail byte arriving later is taken as a character of its own.
    if (w.heldLength > 0 && w.held[0] != escape) {
        remember(w, w.held[0]);
        put(out, ' ');
    }
    w.heldLength = 0;
}

} // namespace platform
