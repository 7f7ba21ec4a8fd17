// The key codes the console hands the finder, the PC-9801's: one code per
// key, or two for a key of the IBM-compatible set, the prefix 0x00 and then
// the key's scan code. The finder reads the codes one at a time, so the
// scan codes also arrive as the letters they equal ('H', 'I', 'P', 'Q')
// and typing such a letter acts as the key.
#pragma once

namespace platform {

namespace keys {
enum Key : unsigned char {
    extendedPrefix = 0x00, // the first of a two-code key
    left = 0x08,           // also Backspace
    tab = 0x09,
    down = 0x0A,
    up = 0x0B,
    right = 0x0C,
    enter = 0x0D, // RETURN
    escape = 0x1B,
    space = 0x20,
    scanUp = 0x48,       // 'H'
    scanPageUp = 0x49,   // 'I'
    scanDown = 0x50,     // 'P'
    scanPageDown = 0x51, // 'Q'
};
} // namespace keys
using keys::Key;

} // namespace platform
