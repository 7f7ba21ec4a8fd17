#include "platform/key_decoder.h"

#include "platform/keys.h"

namespace platform {

namespace {

constexpr unsigned char escape = Key::escape;
constexpr unsigned char deleteByte = 0x7F; // what Backspace sends on most terminals

DecodedKey key(std::size_t consumed, unsigned char code) {
    return {KeyDecodeResult::key, consumed, 1, {code, 0}};
}
DecodedKey pair(std::size_t consumed, unsigned char second) {
    return {KeyDecodeResult::key, consumed, 2, {Key::extendedPrefix, second}};
}
DecodedKey swallowed(std::size_t consumed) {
    return {KeyDecodeResult::swallowed, consumed, 0, {}};
}
DecodedKey needMore() {
    return {KeyDecodeResult::needMore, 0, 0, {}};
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

DecodedKey decodeKey(const unsigned char *bytes, std::size_t count, bool moreMayCome) {
    if (count == 0) return needMore();
    const unsigned char first = bytes[0];
    if (first == deleteByte) return key(1, Key::left);
    if (first == '\r' || first == '\n') return key(1, Key::enter);
    if (first != escape) return key(1, first);

    if (count == 1) return moreMayCome ? needMore() : key(1, escape);
    const unsigned char introducer = bytes[1];
    if (introducer != '[' && introducer != 'O') return key(1, escape);

    // Parameter and intermediate bytes, then a final byte.
    for (std::size_t i = 2; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (i >= longestKeySequence) return swallowed(i);
        if (c >= 0x20 && c <= 0x3F) continue;
        if (c >= 0x40 && c <= 0x7E) {
            // A mouse report of the oldest kind, ESC [ M, carries three raw
            // bytes after its final byte.
            if (introducer == '[' && c == 'M' && i == 2) {
                if (count >= i + 4) return swallowed(i + 4);
                return moreMayCome ? needMore() : swallowed(count);
            }
            return finished(bytes + 2, i - 2, c, i + 1);
        }
        return swallowed(i); // broken off: the bytes so far go, the rest is read anew
    }
    if (count >= longestKeySequence) return swallowed(count);
    return moreMayCome ? needMore() : swallowed(count);
}

} // namespace platform
