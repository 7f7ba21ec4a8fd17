// Shift-JIS with escape sequences in, the terminal's encoding out, one screen
// cell per Shift-JIS byte:
//   - a double-byte character takes exactly two cells (a blank follows one
//     that the terminal draws one cell wide: wcwidth says 1, and the
//     terminal was not found to draw such characters two cells wide); a
//     code with no character, or a user-defined one, shows as 〓;
//   - a lone lead byte, a NUL and any other control byte but LF take one blank
//     cell; a byte that is no Shift-JIS character shows as '?';
//   - half-width katakana take one cell;
//   - CSI sequences (ESC [ parameters final) pass unchanged, except "\x1b[>1h",
//     which is dropped; an ESC that starts no CSI sequence is dropped.
// A lead byte or a sequence cut between two writes is held for the next one.
// A sequence longer than longestSequence bytes is dropped whole.
// With a text memory attached, the writer plays into it every cell and
// sequence it passes.
#pragma once

#include "platform/codeset.h"
#include "platform/output_sink.h"
#include "platform/text_memory.h"

#include <cstddef>
#include <iconv.h>

namespace platform {

constexpr std::size_t longestSequence = 24;

struct SjisWriter {
    Codeset target;
    iconv_t fromSjis; // CP932 -> UTF-8
    iconv_t toTarget; // UTF-8 -> target, for an encoding other than UTF-8 and Shift-JIS
    unsigned char held[longestSequence]; // a lead byte or a sequence not yet complete
    std::size_t heldLength;              // bytes in held
    TextMemory *memory;                  // what the screen holds, or none
    bool ambiguousWide; // the terminal draws the characters wcwidth calls narrow two cells wide
};

// False when iconv knows neither CP932 nor the target; the writer then
// passes ASCII only.
bool sjisWriterOpen(SjisWriter &writer, const Codeset &target);
void sjisWriterClose(SjisWriter &writer);

void sjisWriterWrite(SjisWriter &writer, const unsigned char *bytes, std::size_t count,
                     OutputSink &out);
// Before a read or at the end: a held lead byte shows as its one cell, a
// held unfinished sequence is dropped.
void sjisWriterFinish(SjisWriter &writer, OutputSink &out);

} // namespace platform
