// The finder's console: Shift-JIS text with escape sequences out, single keys
// and whole lines in. The real one drives a POSIX terminal (console_tty); the
// tests link a double that records what was written (tests/support).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The screen the finder was made for: 25 rows of 80 columns.
constexpr int consoleRows = 25;
constexpr int consoleColumns = 80;

// Prepares the terminal; ends the process with a message when it cannot
// hold the 80 x 25 screen. Called once, first thing.
void consoleStart();

// Buffered output of Shift-JIS bytes (a NUL byte is one blank cell).
void consoleWrite(const char *bytes, std::size_t count);
inline void consoleWrite(std::string_view text) {
    consoleWrite(text.data(), text.size());
}
// printf into a fixed buffer, then consoleWrite (NULs from %c included).
void consolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void consoleFlush();

// One key without echo: a code 0 to 255. End of input reads as 'q'.
int consoleReadKey();
// True when the last read met the end of input.
bool consoleInputEnded();

// One line, echoed at the cursor and edited by the console itself (Backspace
// takes a whole character), stored as Shift-JIS into slot: characters that do
// not fit in capacity - 1 bytes are refused with a bell. Escape sequences are
// dropped. Returns false, leaving slot as it was, when input ended (or the
// terminal's end-of-input key came) before any character.
bool consoleReadLine(char *slot, std::size_t capacity);

// Runs ./name as runProgram does (process.h), recordFile included, with the
// terminal handed over in the modes it was found in. Afterwards what was typed meanwhile is
// thrown away, the alternate screen, mouse reporting and bracketed paste are
// switched off, the cursor shown, the video normal, and the screen drawn
// again whole (or, if the terminal was left too small, the line saying so).
// A signal that would end the finder meanwhile ends the program's group
// first, then the finder by the same signal.
int consoleRunProgram(const char *name, const char *const *arguments, int argumentCount,
                      const char *recordFile = nullptr);

// Gives the terminal back in the modes it was found in. Idempotent.
void consoleRestore();

} // namespace platform
