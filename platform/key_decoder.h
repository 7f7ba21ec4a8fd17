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
//   ESC followed by anything else, or alone once no more input comes: 0x1B
//   every other byte: itself
// A pure function of the bytes seen so far; the caller does the waiting.
#pragma once

#include <cstddef>

namespace platform {

enum class KeyDecodeResult { key, swallowed, needMore };

struct DecodedKey {
    KeyDecodeResult result;
    std::size_t consumed; // bytes taken from the front of the input
    int codeCount;        // 1 or 2 for a key
    unsigned char codes[2];
};

// moreMayCome: false once the wait for the rest of a sequence has run out
// (or the input ended); an unfinished sequence is then a lone ESC or swallowed.
DecodedKey decodeKey(const unsigned char *bytes, std::size_t count, bool moreMayCome);

// The longest sequence taken as one key; a longer one is swallowed.
constexpr std::size_t longestKeySequence = 32;

} // namespace platform
