// A console double: records every byte written and plays scripted keys and
// lines. Linked into the unit tests in place of the terminal.
#pragma once

#include <string>
#include <string_view>

namespace fakeconsole {

// Everything written since the last reset, as Shift-JIS bytes.
const std::string &output();
// Forgets the output and every scripted key and line.
void reset();
// Forgets the output only.
void clearOutput();

// Keys for consoleReadKey, in order; when none is left it reads 'q'.
void pushKeys(std::string_view keys);
// A line for consoleReadLine (Shift-JIS, without the RETURN).
void pushLine(std::string_view line);
// The next consoleReadLine meets the end of input.
void pushEndOfInput();

int keysLeft();
int linesLeft();

} // namespace fakeconsole
