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
// True once a read has met the end of input: no key will ever come again.
bool consoleInputEnded();

// One line with echo and line editing, stored as Shift-JIS into slot (cut on
// a character boundary to capacity - 1 bytes, the rest of the line dropped).
// Returns false, leaving slot as it was, when input ended before any character.
bool consoleReadLine(char *slot, std::size_t capacity);

// Gives the terminal back in the modes it was found in. Idempotent.
void consoleRestore();

} // namespace platform
