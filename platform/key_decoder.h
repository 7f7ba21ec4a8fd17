// Keys as the terminal sends them, turned into the codes the finder reads
// (platform/keys.h names them):
//   ESC [ A, ESC O A (and with modifiers, ESC [ 1 ; 5 A)  up     -> 0x0B
//   ESC [ B, ESC O B                                      down   -> 0x0A
//   ESC [ C, ESC O C                                      right  -> 0x0C
//   ESC [ D, ESC O D                                      left   -> 0x08
//   ESC [ 5 ~ (with modifiers ESC [ 5 ; 5 ~)              PgUp   -> 0x00 0x49
//   ESC [ 6 ~                                             PgDn   -> 0x00 0x51
//   0x7F (Backspace) -> 0x08; CR and LF (Enter) -> 0x0D
//   any other ESC [ ... or ESC O ... sequence: swallowed whole, and so is a
//     mouse report ESC [ M with its three bytes
//   a terminal's string reply, ESC ] (OSC), ESC P (DCS) or ESC _ (APC) up to
//     BEL or ESC \ : swallowed whole
//   ESC followed by anything else, or alone once no more input comes: 0x1B
//   every other byte: itself
// A sequence longer than longestKeySequence, or one whose rest is late (the
// wait for it ran out), is swallowed as far as it came; the answer says what
// of it is still to come, and its rest is swallowed when it does, however
// late, so that no part of a terminal's reply reads as keys. A bare ESC ]
// (ESC P, ESC _) whose wait ran out is a key combination, not a reply: it
// leaves nothing to come.
// A pure function of the bytes seen so far and of what the last answer said
// was still to come; the caller does the waiting.
#pragma once

#include <cstddef>

namespace platform {

enum class KeyDecodeResult { key, swallowed, needMore };

// What of a sequence swallowed unfinished is still to come.
enum class SequenceRest : unsigned char {
    none,         // nothing: the bytes are read anew
    control,      // parameter and intermediate bytes, then a final byte
    string,       // anything up to BEL or ESC backslash
    stringEscape, // the string's last byte was ESC: a backslash ends it, else read anew
};

struct DecodedKey {
    KeyDecodeResult result;
    std::size_t consumed; // bytes taken from the front of the input
    int codeCount;        // 1 or 2 for a key
    unsigned char codes[2];
    SequenceRest rest; // for swallowed: what of the sequence is still to come
};

// moreMayCome: false once the wait for the rest of a sequence has run out
// (or the input ended); an unfinished sequence is then a lone ESC or
// swallowed. rest: what the last answer said was still to come.
DecodedKey decodeKey(const unsigned char *bytes, std::size_t count, bool moreMayCome,
                     SequenceRest rest = SequenceRest::none);

// The most bytes of one sequence looked at before it is swallowed unfinished.
constexpr std::size_t longestKeySequence = 256;

} // namespace platform
