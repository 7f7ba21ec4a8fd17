// The console's text memory, as the first machine's console had it: the
// 80 x 25 cells as the finder's writes left them, one Shift-JIS byte and a
// reverse-video flag a cell, and the cursor. The console writer keeps it up
// to date with every byte it passes, so that the console can draw the screen
// again whole after something else wrote over it.
//
// It plays what the writer passes: a cell for every byte (a NUL, a control
// byte and a lone lead byte too, shown as a blank), a double-byte character
// as two cells, LF (to column 1 of the next row, scrolling at row 25),
// ESC [ row ; column H (0 or none meaning 1), ESC [ 2 J, ESC [ 7 m, ESC [ m
// and ESC [ 0 m; other sequences change nothing.
#pragma once

#include "platform/console.h"

#include <cstddef>

namespace platform {

// Which part of a character a cell holds.
enum class CellPart : unsigned char { single, lead, trail };

struct TextCell {
    unsigned char byte; // the Shift-JIS byte written there
    bool reversed;      // written in reverse video
    CellPart part;      // a byte of its own, or a half of a double-byte character
};

struct TextMemory {
    TextCell cells[consoleRows][consoleColumns]; // [row - 1][column - 1]
    int row;                                     // the cursor's row, 1 to 25
    int column;   // the cursor's column, 1 to 80; 81 after a write into column 80
    bool reverse; // reverse video for what is written next
};

// Blank cells, cursor at the top left, normal video.
void textMemoryReset(TextMemory &memory);
void textMemoryPut(TextMemory &memory, unsigned char byte);
void textMemoryPutPair(TextMemory &memory, unsigned char lead, unsigned char trail);
void textMemoryLineFeed(TextMemory &memory);
// A whole CSI sequence, ESC and final byte included.
void textMemorySequence(TextMemory &memory, const unsigned char *sequence, std::size_t length);

// The byte that draws a cell again: its own, the halves of a double-byte
// character whose other half is still beside it, a blank for anything that
// shows as one (a control byte, a lone lead byte, half a character).
unsigned char textMemoryShown(const TextMemory &memory, int row, int column);

} // namespace platform
