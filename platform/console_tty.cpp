// The console on a POSIX terminal (xterm, GNOME Terminal, Konsole, tmux) in
// a UTF-8 or a Shift-JIS locale.
//
// Sent to the terminal:
//   CSI sequences the finder writes, unchanged: ESC [ row ; column H,
//     ESC [ 2 J, ESC [ 7 m, ESC [ m (and any other ESC [ ... final byte);
//   never ESC [ > 1 h (the function-key line it hides is not there);
//   ESC [ 8 ; 25 ; 80 t once, asking a terminal smaller than 80 x 25 to grow;
//   LF as written; text converted as sjis_writer.h says; the echo of keys
//     typed ahead of a line read, with BS blank BS for an erased cell.
// Accepted from the terminal in key reads (key_decoder.h): ESC [ A/B/C/D and
//   ESC O A/B/C/D, also with modifiers (ESC [ 1 ; 5 A); ESC [ 5 ~ and ESC [ 6 ~
//   (also ESC [ 5 ; 5 ~); DEL; CR and LF; a lone ESC; every other ESC [ or
//   ESC O sequence is swallowed. In line reads: a line as the terminal's
//   canonical mode edits it, ended by LF (or CR, for keys typed ahead).
//
// Output is gathered in one buffer and written once per flush; every read
// flushes first. The terminal's modes are saved at start and given back at
// every end: 'q', a start-up failure, exit, and the signals in terminal.cpp.
#include "platform/codeset.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/key_decoder.h"
#include "platform/line_reader.h"
#include "platform/output_sink.h"
#include "platform/sjis_writer.h"
#include "platform/terminal.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int inputFd = 0;
constexpr int outputFd = 1;
// How long the rest of an escape sequence may take to come before the ESC
// counts as a key of its own.
constexpr int escapeWaitMs = 40;
constexpr int neededColumns = 80;
constexpr int neededRows = 25;

struct Console {
    bool outputReady;
    bool started;
    bool inputIsTerminal;
    Codeset codeset;
    SjisWriter writer;
    OutputSink out;
    char outBytes[1 << 16];
    unsigned char in[4096];
    std::size_t inBegin, inEnd;
    int pendingCode; // the second code of a two-code key, or -1
    bool inputEnded;
    TypedLine line;
};

Console console;

void writeAll(const char *bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(outputFd, bytes, count);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return; // the terminal is gone; nothing to show it on
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void drainOutput(OutputSink &sink) {
    writeAll(sink.data, sink.size);
    sink.size = 0;
}

void prepareOutput() {
    if (console.outputReady) return;
    console.outputReady = true;
    // The locale names the terminal's encoding; the rest of the program
    // keeps the "C" locale.
    std::setlocale(LC_ALL, "");
    console.codeset = codesetFor(::nl_langinfo(CODESET));
    std::setlocale(LC_ALL, "C");
    sjisWriterOpen(console.writer, console.codeset);
    console.out = OutputSink{console.outBytes, sizeof console.outBytes, 0, drainOutput};
    console.pendingCode = -1;
}

void finishOutput() {
    sjisWriterFinish(console.writer, console.out);
    drainOutput(console.out);
}

std::size_t inputCount() {
    return console.inEnd - console.inBegin;
}

// Reads what input there is: 1 when bytes came (or there is no room), 0 at
// the end of input (or the terminal gone), -1 when the wait ran out.
int fillInput(int timeoutMs) {
    drainOutput(console.out);
    if (console.inBegin > 0) {
        std::memmove(console.in, console.in + console.inBegin, inputCount());
        console.inEnd -= console.inBegin;
        console.inBegin = 0;
    }
    if (console.inEnd == sizeof console.in) return 1;
    for (;;) {
        if (terminalWaitInput(inputFd, timeoutMs) == 0) return -1;
        ssize_t n = ::read(inputFd, console.in + console.inEnd, sizeof console.in - console.inEnd);
        if (n > 0) {
            console.inEnd += static_cast<std::size_t>(n);
            return 1;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return 0;
    }
}

void sleepMs(int ms) {
    timespec t{0, ms * 1000000L};
    ::nanosleep(&t, nullptr);
}

void checkSize() {
    int columns = 0, rows = 0;
    if (!terminalSize(outputFd, columns, rows) || columns == 0 || rows == 0) return;
    if (columns >= neededColumns && rows >= neededRows) return;
    sinkPut(console.out, "\x1b[8;25;80t", 10);
    drainOutput(console.out);
    // A terminal that grows does so a moment later.
    for (int i = 0; i < 10 && (columns < neededColumns || rows < neededRows); ++i) {
        sleepMs(25);
        terminalSize(outputFd, columns, rows);
    }
    if (columns >= neededColumns && rows >= neededRows) return;
    // Short, so that it stays one line on a narrow terminal too.
    consolePrintf("Needs an %d x %d terminal (columns x rows); this one is %d x %d.\n",
                  neededColumns, neededRows, columns, rows);
    endProcess(-1);
}

void restoreAtExit() {
    consoleRestore();
}

} // namespace

void consoleStart() {
    prepareOutput();
    if (console.started) return;
    console.started = true;
    setExitHook(consoleRestore);
    std::atexit(restoreAtExit);
    console.inputIsTerminal = terminalOpen(inputFd, console.codeset.encoding == Encoding::utf8);
    checkSize();
    // No echo from here on, so that keys typed during start-up stay off the screen.
    terminalEnter(TerminalMode::keys);
}

void consoleWrite(const char *bytes, std::size_t count) {
    prepareOutput();
    sjisWriterWrite(console.writer, reinterpret_cast<const unsigned char *>(bytes), count,
                    console.out);
}

void consoleFlush() {
    prepareOutput();
    drainOutput(console.out);
}

int consoleReadKey() {
    prepareOutput();
    finishOutput();
    if (console.pendingCode >= 0) {
        int code = console.pendingCode;
        console.pendingCode = -1;
        return code;
    }
    terminalEnter(TerminalMode::keys);
    for (;;) {
        if (inputCount() == 0) {
            if (fillInput(-1) == 0) {
                console.inputEnded = true;
                return 'q';
            }
            continue;
        }
        DecodedKey d = decodeKey(console.in + console.inBegin, inputCount(), true);
        if (d.result == KeyDecodeResult::needMore) {
            // tmux and ssh may hand over ESC and the rest in separate reads.
            if (fillInput(escapeWaitMs) == 1) continue;
            d = decodeKey(console.in + console.inBegin, inputCount(), false);
        }
        console.inBegin += d.consumed;
        if (d.result == KeyDecodeResult::key) {
            if (d.codeCount == 2) console.pendingCode = d.codes[1];
            return d.codes[0];
        }
    }
}

bool consoleReadLine(char *slot, std::size_t capacity) {
    prepareOutput();
    finishOutput();
    console.pendingCode = -1;
    TypedLine &line = console.line;
    typedLineReset(line);
    const Encoding encoding = console.codeset.encoding;
    if (console.inputIsTerminal) {
        // Keys typed before the read came in without echo: take them in now,
        // echoed, ahead of what the terminal's line editing gives.
        terminalEnter(TerminalMode::keys);
        while (console.inEnd < sizeof console.in && fillInput(0) == 1) {
        }
        std::size_t taken =
            gatherLine(line, console.in + console.inBegin, inputCount(), &console.out, encoding);
        console.inBegin += taken;
        if (!line.ended) terminalEnter(TerminalMode::line);
    }
    while (!line.ended) {
        if (inputCount() == 0 && fillInput(-1) == 0) {
            console.inputEnded = true;
            break;
        }
        console.inBegin +=
            gatherLine(line, console.in + console.inBegin, inputCount(), nullptr, encoding);
    }
    terminalEnter(TerminalMode::keys);
    drainOutput(console.out);
    if (!line.any && !line.ended) return false;
    storeLine(line.bytes, line.length, console.codeset, slot, capacity);
    return true;
}

bool consoleInputEnded() {
    return console.inputEnded;
}

void consoleRestore() {
    if (!console.outputReady) return;
    finishOutput();
    terminalRestore();
}

} // namespace platform
