// The terminal under the console: its modes, the signals that must give them
// back, the wait for input and the size.
#pragma once

namespace platform {

enum class TerminalMode : unsigned char {
    original, // as found at start
    keys,     // one key at a time: no echo, not canonical, signals on
};

// Saves the modes of the terminal on fd and installs the signal handlers,
// on an alternate stack: every signal whose default ends the process
// (signals.h) gives the modes back and ends it by the same signal; TSTP gives
// them back and stops; CONT and WINCH are news for the console. A signal
// ignored at start stays ignored.
// False when fd is no terminal; everything below then does nothing to it.
bool terminalOpen(int fd);
// The byte the terminal's end-of-input key (Ctrl-D) sends, or -1.
int terminalEndOfInputByte();
void terminalEnter(TerminalMode mode);
// Back to the modes found at start; idempotent, SIGTTOU blocked meanwhile.
void terminalRestore();
// The modes found at start, for a program to have the terminal: what it
// leaves is unknown, so the next restore or enter sets the modes again
// even when they would be the same mode.
void terminalHandOver();

// Waits until fd has input (1), the time-out passes (0; timeoutMs < 0 waits
// for ever), the terminal has news (2: see terminalTakeNews) or the wait
// fails (-1). After a stop and a continue the current mode is entered again
// first.
int terminalWaitInput(int fd, int timeoutMs);

// What the signals told since the last call: the screen may hold anything.
struct TerminalNews {
    bool continued; // the process went on after a stop
    bool resized;   // the terminal changed its size
};
TerminalNews terminalTakeNews();

// The terminal's descriptor, or -1 when there is none.
int terminalDescriptor();
// Throws away what was typed and not yet read.
void terminalDiscardInput();
// Gives the modes back and ends the process by the signal, as its default
// action would.
[[noreturn]] void terminalEndBySignal(int signal);

// The size of the terminal on fd; false when fd is no terminal.
bool terminalSize(int fd, int &columns, int &rows);

} // namespace platform
