// A console double: records every byte written and plays scripted keys and
// lines. Linked into the unit tests in place of the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fakeconsole {

// Everything written since the last reset, as Shift-JIS bytes.
const std::string &output();
// How much of output() had been written at each consoleFlush, in order.
const std::vector<std::size_t> &flushes();
// Forgets the output and every scripted key and line.
void reset();
// Forgets the output (and its flushes) only.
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
