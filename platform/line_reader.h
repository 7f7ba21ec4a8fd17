// The pieces of a line read that need no terminal: gathering the typed bytes
// up to the line's end, and storing the line as Shift-JIS into a slot.
#pragma once

#include "platform/codeset.h"
#include "platform/output_sink.h"

#include <cstddef>

namespace platform {

struct TypedLine {
    char bytes[1024]; // as typed, in the terminal's encoding; more is read and dropped
    std::size_t length;
    bool any;   // a byte of the line came in, kept or not (its end not counted)
    bool ended; // the line's end came in
};

void typedLineReset(TypedLine &line);

// Takes input bytes up to and including the line's end (CR, LF, or CR LF
// when both are at hand) and returns how many it took. With echo (for bytes
// typed ahead, which the terminal has not echoed), printable bytes and the
// line's end are echoed and an erase byte (0x7F, 0x08) takes back the last
// character.
std::size_t gatherLine(TypedLine &line, const unsigned char *input, std::size_t count,
                       OutputSink *echo, Encoding encoding);

// The longest start of a Shift-JIS text, at most limit bytes, that ends on
// a character boundary.
std::size_t sjisCut(const char *text, std::size_t length, std::size_t limit);

// Converts the typed bytes to Shift-JIS (a character with no CP932 form
// becomes 〓), cuts them on a character boundary to capacity - 1 bytes and
// stores them with a NUL into slot. Returns the length stored.
std::size_t storeLine(const char *typed, std::size_t length, const Codeset &codeset, char *slot,
                      std::size_t capacity);

} // namespace platform
