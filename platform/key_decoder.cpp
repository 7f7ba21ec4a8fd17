#include "platform/key_decoder.h"

#include "platform/keys.h"

#include <algorithm>

namespace platform {

namespace {

constexpr unsigned char escape = Key::escape;
constexpr unsigned char deleteByte = 0x7F; // what Backspace sends on most terminals
constexpr unsigned char bell = 0x07;       // ends a string, as xterm's replies do
constexpr unsigned char cancel = 0x18;     // CAN and SUB break a string off
constexpr unsigned char substitute = 0x1A;

DecodedKey key(std::size_t consumed, unsigned char code) {
    return {KeyDecodeResult::key, consumed, 1, {code, 0}, SequenceRest::none};
}
DecodedKey pair(std::size_t consumed, unsigned char second) {
    return {KeyDecodeResult::key, consumed, 2, {Key::extendedPrefix, second}, SequenceRest::none};
}
DecodedKey swallowed(std::size_t consumed, SequenceRest rest = SequenceRest::none) {
    return {KeyDecodeResult::swallowed, consumed, 0, {}, rest};
}
DecodedKey needMore() {
    return {KeyDecodeResult::needMore, 0, 0, {}, SequenceRest::none};
}

bool isParameterOrIntermediate(unsigned char c) {
    return c >= 0x20 && c <= 0x3F;
}
bool isFinal(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}
bool startsString(unsigned char introducer) {
    return introducer == ']' || introducer == 'P' || introducer == '_';
}

// How far a sequence's body, from bytes[from], goes within count bytes.
struct Body {
    std::size_t end;   // the bytes it takes
    bool unfinished;   // it ran to count with more of it to come
    SequenceRest rest; // when unfinished, what is to come
};

Body scanBody(const unsigned char *bytes, std::size_t count, std::size_t from, SequenceRest kind) {
    for (std::size_t i = from; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (kind == SequenceRest::control) {
            if (isParameterOrIntermediate(c)) continue;
            // A final byte ends it; any other breaks it off, to be read anew.
            return {isFinal(c) ? i + 1 : i, false, SequenceRest::none};
        }
        if (c == bell || c == cancel || c == substitute) return {i + 1, false, SequenceRest::none};
        if (c == escape) {
            if (i + 1 == count) return {count, true, SequenceRest::stringEscape};
            // ESC \ ends it; an ESC before anything else starts something new.
            return {bytes[i + 1] == '\\' ? i + 2 : i, false, SequenceRest::none};
        }
    }
    return {count, true, kind};
}

// The rest of a sequence swallowed unfinished: taken as far as it has come.
DecodedKey decodeRest(const unsigned char *bytes, std::size_t count, bool moreMayCome,
                      SequenceRest rest) {
    if (rest == SequenceRest::stringEscape && bytes[0] == '\\') return swallowed(1);
    if (rest != SequenceRest::stringEscape) {
        const Body body = scanBody(bytes, count, 0, rest);
        if (body.end > 0)
            return swallowed(body.end, body.unfinished ? body.rest : SequenceRest::none);
    }
    // Nothing of it here: the bytes start anew.
    return decodeKey(bytes, count, moreMayCome);
}

// A finished sequence: the parameter bytes between the introducer and the final byte.
DecodedKey finished(const unsigned char *params, std::size_t paramCount, unsigned char final,
                    std::size_t consumed) {
    switch (final) {
    case 'A':
        return key(consumed, Key::up);
    case 'B':
        return key(consumed, Key::down);
    case 'C':
        return key(consumed, Key::right);
    case 'D':
        return key(consumed, Key::left);
    case '~': {
        // The first parameter names the key; a modifier may follow after ';'.
        std::size_t n = 0;
        while (n < paramCount && params[n] != ';')
            ++n;
        if (n == 1 && params[0] == '5') return pair(consumed, Key::scanPageUp);
        if (n == 1 && params[0] == '6') return pair(consumed, Key::scanPageDown);
        return swallowed(consumed);
    }
    default:
        return swallowed(consumed);
    }
}

} // namespace

DecodedKey decodeKey(const unsigned char *bytes, std::size_t count, bool moreMayCome,
                     SequenceRest rest) {
    if (count == 0) return needMore();
    if (rest != SequenceRest::none) return decodeRest(bytes, count, moreMayCome, rest);
    const unsigned char first = bytes[0];
    if (first == deleteByte) return key(1, Key::left);
    if (first == '\r' || first == '\n') return key(1, Key::enter);
    if (first != escape) return key(1, first);

    if (count == 1) return moreMayCome ? needMore() : key(1, escape);
    const unsigned char introducer = bytes[1];
    const std::size_t seen = std::min(count, longestKeySequence);

    if (startsString(introducer)) {
        const Body body = scanBody(bytes, seen, 2, SequenceRest::string);
        if (!body.unfinished) return swallowed(body.end);
        if (seen == longestKeySequence) return swallowed(seen, body.rest);
        if (moreMayCome) return needMore();
        return swallowed(count, count == 2 ? SequenceRest::none : body.rest);
    }
    if (introducer != '[' && introducer != 'O') return key(1, escape);

    // Parameter and intermediate bytes, then a final byte.
    for (std::size_t i = 2; i < seen; ++i) {
        const unsigned char c = bytes[i];
        if (isParameterOrIntermediate(c)) continue;
        if (!isFinal(c))
            return swallowed(i); // broken off: the bytes so far go, the rest is read anew
        // A mouse report of the oldest kind, ESC [ M, carries three raw
        // bytes after its final byte.
        if (introducer == '[' && c == 'M' && i == 2) {
            if (count >= i + 4) return swallowed(i + 4);
            return moreMayCome ? needMore() : swallowed(count);
        }
        return finished(bytes + 2, i - 2, c, i + 1);
    }
    if (seen == longestKeySequence) return swallowed(seen, SequenceRest::control);
    return moreMayCome ? needMore() : swallowed(count, SequenceRest::control);
}

} // namespace platform
