// The console on a POSIX terminal (xterm, GNOME Terminal, Konsole, tmux) in
// a UTF-8 or a Shift-JIS locale. Like the first machine's console it has a
// text memory (text_memory.h): every write through the writer goes into it,
// and a repaint draws it whole again.
//
// Sent to the terminal:
//   with TERM=dumb, one line saying so and nothing else (the finder ends);
//   at start, on a UTF-8 terminal: CR, ○, ESC [ 6 n (the cursor's position
//     asked for), then CR, three blanks, CR;
//   CSI sequences the finder writes, unchanged: ESC [ row ; column H,
//     ESC [ 2 J, ESC [ 7 m, ESC [ m (and any other ESC [ ... final byte);
//   never ESC [ > 1 h (the function-key line it hides is not there);
//   ESC [ 8 ; 25 ; 80 t once, asking a terminal smaller than 80 x 25 to grow;
//   LF as written; text converted as sjis_writer.h says, the echo of a line
//     read included; for a character erased, ESC [ row ; column H, blanks
//     and ESC [ row ; column H again; BEL when a typed character is refused;
//   a repaint: any string or sequence left open ended (CAN, then ST: ESC \\),
//     the drawing modes put back (insert mode off ESC [ 4 l, origin
//     mode off ESC [ ? 6 l, the whole screen as scroll region ESC [ r,
//     auto-wrap on ESC [ ? 7 h, ASCII in G0 and G1 ESC ( B ESC ) B, G0 shifted
//     in SI), then ESC [ m ESC [ 2 J, each row as ESC [ row ; 1 H and its
//     cells, with ESC [ 7 m and ESC [ m where the video changes, then the
//     cursor's ESC [ row ; column H and its video;
//   while the terminal is smaller than 80 x 25: the drawing modes put back,
//     ESC [ m ESC [ 2 J ESC [ 1 ; 1 H and one line saying so;
//   after a program run from the finder (consoleRunProgram): CAN, ESC \\,
//     ESC [ ? 1049 l,
//     ESC [ ? 1047 l, ESC [ ? 47 l, ESC [ ? 1000 / 1002 / 1003 / 9 l,
//     ESC [ ? 1005 / 1006 / 1015 l, ESC [ ? 2004 l, ESC [ ? 25 h, ESC [ m,
//     then a repaint (or the line saying the terminal is too small).
// Accepted from the terminal at start: the cursor-position report
//   ESC [ row ; column R, within 100 ms; keys typed meanwhile are kept.
// Accepted from the terminal in key reads (key_decoder.h): ESC [ A/B/C/D and
//   ESC O A/B/C/D, also with modifiers (ESC [ 1 ; 5 A); ESC [ 5 ~ and ESC [ 6 ~
//   (also ESC [ 5 ; 5 ~); DEL; CR and LF; a lone ESC; every other ESC [ or
//   ESC O sequence (and a mouse report ESC [ M with its three bytes) and
//   every string reply (ESC ], ESC P, ESC _ up to BEL or ESC \) is swallowed
//   whole, of any length, its rest too when it comes late (a position report
//   after the 100 ms included); the byte 0x0C (Ctrl-L) repaints. In line reads, in the same
//   key mode: text bytes, DEL and BS (erase a character), CR, LF or CR LF (the
//   line's end), the terminal's end-of-input byte (Ctrl-D) on an empty line;
//   sequences are decoded as in key reads and dropped, other control bytes
//   ignored.
// Signals: a continue after a stop and a new size (SIGWINCH) repaint, in the
// next read; while the terminal is too small, keys are dropped.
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
#include "platform/process.h"
#include "platform/sjis_writer.h"
#include "platform/terminal.h"
#include "platform/text_memory.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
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
constexpr int neededColumns = consoleColumns;
constexpr int neededRows = consoleRows;
constexpr unsigned char repaintKey = 0x0C; // Ctrl-L
// How long the terminal may take to report the cursor's position.
constexpr long positionReportWaitMs = 100;
constexpr char dumbTerminal[] =
    "TERM is dumb: the finder needs a terminal that moves the cursor.\n";
// Short, so that it stays one line on a narrow terminal too.
constexpr char tooSmallFormat[] = "Needs %d x %d (columns x rows); this terminal is %d x %d.";

// One line read in progress.
struct LineRead {
    LineEditor editor;  // the text typed so far
    std::size_t echoed; // how much of the text the screen shows
    bool any;           // a key other than the line's end came
    bool ended;         // RETURN came
};

// A string a program left open (a cut-off image, a multiplexer's
// passthrough: ESC P, ESC ], ESC _, ESC ^, ESC X) takes every byte after it
// until its end: CAN breaks off any string or sequence in progress, and ST
// ends a string on a terminal that does not take CAN there. Outside a string
// both do nothing. The two strings below start with it.

// What a program run from the finder may have left switched on: an open
// string (first, or it would swallow the rest), the alternate screen (three
// kinds), mouse reporting (four kinds and their encodings), bracketed paste,
// a hidden cursor, an attribute.
constexpr char programLeftovers[] = "\x18\x1b\\\x1b[?1049l\x1b[?1047l\x1b[?47l"
                                    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?9l"
                                    "\x1b[?1005l\x1b[?1006l\x1b[?1015l"
                                    "\x1b[?2004l\x1b[?25h\x1b[m";

// What the finder's drawing takes for granted and a program may have
// changed: no string open, without insert mode, origin mode and a scroll
// region, with auto-wrap, in ASCII (G0 and G1, G0 shifted in). Put back
// before every full repaint, so that Ctrl-L repairs a screen drawn askew.
constexpr char drawingModes[] = "\x18\x1b\\\x1b[4l\x1b[?6l\x1b[r\x1b[?7h\x1b(B\x1b)B\x0f";

struct Console {
    bool outputReady;       // the writer and the buffer are set up
    bool started;           // consoleStart has run
    bool inputIsTerminal;   // standard input is a terminal
    bool tooSmall;          // the terminal is smaller than the screen; keys are dropped
    Codeset codeset;        // the terminal's encoding
    SjisWriter writer;      // Shift-JIS to the terminal's encoding
    TextMemory memory;      // what the screen holds
    OutputSink out;         // gathers output until the next flush
    char outBytes[1 << 16]; // out's bytes
    unsigned char in[4096]; // input read but not yet taken
    std::size_t inBegin;    // the first byte of in not yet taken
    std::size_t inEnd;      // the end of the bytes read into in
    int pendingCode;        // the second code of a two-code key, or -1
    SequenceRest rest;      // what of a sequence swallowed unfinished is still to come
    bool inputEnded;        // the last read met the end of input
    bool bellDue;           // a typed character was refused: ring before the next wait
    LineRead line;          // the line being read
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
    textMemoryReset(console.memory);
    console.writer.memory = &console.memory;
    console.out = OutputSink{console.outBytes, sizeof console.outBytes, 0, drainOutput};
    console.pendingCode = -1;
    console.rest = SequenceRest::none;
}

void finishOutput() {
    sjisWriterFinish(console.writer, console.out);
    drainOutput(console.out);
}

std::size_t inputCount() {
    return console.inEnd - console.inBegin;
}

void putRaw(const char *bytes) {
    sinkPut(console.out, bytes, std::strlen(bytes));
}

// Shift-JIS through the writer, with the text memory left as it is.
void putUnremembered(const char *bytes, std::size_t count) {
    TextMemory *memory = console.writer.memory;
    console.writer.memory = nullptr;
    sjisWriterWrite(console.writer, reinterpret_cast<const unsigned char *>(bytes), count,
                    console.out);
    console.writer.memory = memory;
}

void putCursor(int row, int column) {
    char move[16];
    int n = std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
    putUnremembered(move, static_cast<std::size_t>(n));
}

// Draws the text memory whole: every cell, in its video, then the cursor
// and the video where they were.
void repaint() {
    const TextMemory &m = console.memory;
    putRaw(drawingModes);
    putRaw("\x1b[m\x1b[2J");
    bool reversed = false;
    for (int row = 1; row <= consoleRows; ++row) {
        putCursor(row, 1);
        for (int column = 1; column <= consoleColumns; ++column) {
            const TextCell &cell = m.cells[row - 1][column - 1];
            if (cell.reversed != reversed) {
                reversed = cell.reversed;
                putRaw(reversed ? "\x1b[7m" : "\x1b[m");
            }
            char shown = static_cast<char>(textMemoryShown(m, row, column));
            putUnremembered(&shown, 1);
        }
    }
    sjisWriterFinish(console.writer, console.out);
    if (m.column > consoleColumns) {
        // Right after a write into column 80: write it again, so that the
        // terminal too waits to go on at the next row.
        const int from = textMemoryShown(m, m.row, consoleColumns - 1) != ' ' &&
                                 m.cells[m.row - 1][consoleColumns - 1].part == CellPart::trail
                             ? consoleColumns - 1
                             : consoleColumns;
        putCursor(m.row, from);
        for (int column = from; column <= consoleColumns; ++column) {
            const TextCell &cell = m.cells[m.row - 1][column - 1];
            putRaw(cell.reversed ? "\x1b[7m" : "\x1b[m");
            char shown = static_cast<char>(textMemoryShown(m, m.row, column));
            putUnremembered(&shown, 1);
        }
        sjisWriterFinish(console.writer, console.out);
    } else {
        putCursor(m.row, m.column);
    }
    putRaw(m.reverse ? "\x1b[7m" : "\x1b[m");
}

bool sizeIsEnough(int &columns, int &rows) {
    columns = 0;
    rows = 0;
    if (!terminalSize(outputFd, columns, rows) || columns == 0 || rows == 0) return true;
    return columns >= neededColumns && rows >= neededRows;
}

// The screen drawn again whole; while the terminal is too small, one line
// says so instead.
void redraw() {
    int columns, rows;
    if (sizeIsEnough(columns, rows)) {
        console.tooSmall = false;
        repaint();
    } else {
        console.tooSmall = true;
        char line[128];
        std::snprintf(line, sizeof line, tooSmallFormat, neededColumns, neededRows, columns, rows);
        putRaw(drawingModes);
        putRaw("\x1b[m\x1b[2J\x1b[1;1H");
        putRaw(line);
    }
}

// A stop and a continue, or a new size: the screen may hold anything.
void takeNews() {
    TerminalNews news = terminalTakeNews();
    if (!news.continued && !news.resized) return;
    redraw();
    drainOutput(console.out);
}

// Reads what input there is: 1 when bytes came (or there is no room), 0 at
// the end of input (or the terminal gone), -1 when the wait ran out.
void ringIfDue() {
    if (!console.bellDue) return;
    // Straight to the terminal: the writer shows a control byte as a blank.
    sinkPut(console.out, "\a", 1);
    console.bellDue = false;
}

int fillInput(int timeoutMs) {
    ringIfDue();
    drainOutput(console.out);
    if (console.inBegin > 0) {
        std::memmove(console.in, console.in + console.inBegin, inputCount());
        console.inEnd -= console.inBegin;
        console.inBegin = 0;
    }
    if (console.inEnd == sizeof console.in) return 1;
    for (;;) {
        const int waited = terminalWaitInput(inputFd, timeoutMs);
        if (waited == 2) {
            takeNews();
            continue;
        }
        if (waited == 0) return -1;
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
    consolePrintf(tooSmallFormat, neededColumns, neededRows, columns, rows);
    consoleWrite("\n");
    endProcess(-1);
}

enum class InputKind : unsigned char { end, byte, sequence };

struct Input {
    InputKind kind;     // the end of input, a byte as typed, or an escape sequence
    unsigned char byte; // the byte, for InputKind::byte
    DecodedKey key;     // the key it gives
};

// The next key or byte typed. Repaints on Ctrl-L; while the terminal is
// too small, drops what is typed.
Input nextInput() {
    for (;;) {
        if (inputCount() == 0) {
            if (fillInput(-1) == 0) return {InputKind::end, 0, {}};
            continue;
        }
        const unsigned char first = console.in[console.inBegin];
        DecodedKey d = decodeKey(console.in + console.inBegin, inputCount(), true, console.rest);
        if (d.result == KeyDecodeResult::needMore) {
            // tmux and ssh may hand over ESC and the rest in separate reads.
            if (fillInput(escapeWaitMs) == 1) continue;
            d = decodeKey(console.in + console.inBegin, inputCount(), false, console.rest);
        }
        console.inBegin += d.consumed;
        // A reply's late rest (a position report after the probe gave up
        // waiting, or one longer than a key) is swallowed when it comes.
        console.rest = d.result == KeyDecodeResult::swallowed ? d.rest : SequenceRest::none;
        // Keys typed while the screen cannot show the finder would act unseen.
        if (console.tooSmall) continue;
        const bool oneByte = d.result == KeyDecodeResult::key && d.consumed == 1;
        if (oneByte && first == repaintKey) {
            repaint();
            drainOutput(console.out);
            continue;
        }
        return {oneByte ? InputKind::byte : InputKind::sequence, first, d};
    }
}

// Echo of what the line editor took, through the writer, so that the text
// memory holds it; it stops at the screen's right edge. A refused character
// rings the bell, once before the next wait.
void echoTyped(LineRead &r, const Typed &typed) {
    if (typed.refused) console.bellDue = true;
    if (typed.length == 0) return;
    const bool fits = console.memory.column + static_cast<int>(typed.length) - 1 <= consoleColumns;
    if (r.echoed == r.editor.length - typed.length && fits) {
        consoleWrite(typed.taken, typed.length);
        r.echoed = r.editor.length;
    }
}

void eraseCharacter(LineRead &r) {
    const std::size_t gone = lineEditorErase(r.editor);
    if (gone == 0 || r.editor.length >= r.echoed) return;
    const int row = console.memory.row;
    const int column = console.memory.column - static_cast<int>(gone);
    char blanks[3] = "  ";
    consolePrintf("\x1b[%d;%dH", row, column);
    consoleWrite(blanks, gone);
    consolePrintf("\x1b[%d;%dH", row, column);
    r.echoed = r.editor.length;
}

// The column of a cursor-position report (ESC [ row ; column R) in the
// input, taken out of it; 0 when there is none (yet).
int takePositionReport() {
    unsigned char *in = console.in + console.inBegin;
    const std::size_t count = inputCount();
    for (std::size_t start = 0; start + 1 < count; ++start) {
        if (in[start] != 0x1B || in[start + 1] != '[') continue;
        std::size_t i = start + 2;
        int numbers[2] = {0, 0};
        int which = 0;
        bool digits = false;
        for (; i < count; ++i) {
            const unsigned char c = in[i];
            if (c >= '0' && c <= '9' && numbers[which] < 10000) {
                numbers[which] = numbers[which] * 10 + (c - '0');
                digits = true;
            } else if (c == ';' && which == 0 && digits) {
                which = 1;
                digits = false;
            } else {
                break;
            }
        }
        if (i == count || in[i] != 'R' || which != 1 || !digits) continue;
        std::memmove(in + start, in + i + 1, count - (i + 1));
        console.inEnd -= i + 1 - start;
        return numbers[1];
    }
    return 0;
}

// Many Japanese set their terminal to draw ambiguous-width characters (○ ※
// ① Greek) two cells wide; the blank written after each would then shift
// the rest of the row. Measured as editors do: one such character at the
// start of the line, the cursor's position asked for, the test erased. No
// answer within the wait keeps the blank.
void probeAmbiguousWidth() {
    if (!console.inputIsTerminal || !::isatty(outputFd) ||
        console.codeset.encoding != Encoding::utf8)
        return;
    putRaw("\r\xe2\x97\x8b\x1b[6n"); // ○, then the report asked for
    drainOutput(console.out);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int column = takePositionReport();
    while (column == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= positionReportWaitMs) break;
        if (fillInput(static_cast<int>(positionReportWaitMs - elapsedMs)) != 1) break;
        column = takePositionReport();
    }
    putRaw("\r   \r");
    drainOutput(console.out);
    if (column == 3) console.writer.ambiguousWide = true;
}

void restoreAtExit() {
    consoleRestore();
}

} // namespace

void consoleStart() {
    // Refused before the terminal is touched: it cannot place the cursor.
    const char *term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) {
        writeAll(dumbTerminal, sizeof dumbTerminal - 1);
        endProcess(-1);
    }
    prepareOutput();
    if (console.started) return;
    console.started = true;
    setExitHook(consoleRestore);
    std::atexit(restoreAtExit);
    console.inputIsTerminal = terminalOpen(inputFd);
    checkSize();
    // No echo from here on, so that keys typed during start-up stay off the screen.
    terminalEnter(TerminalMode::keys);
    probeAmbiguousWidth();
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
    console.inputEnded = false;
    if (console.pendingCode >= 0) {
        int code = console.pendingCode;
        console.pendingCode = -1;
        return code;
    }
    terminalEnter(TerminalMode::keys);
    for (;;) {
        const Input input = nextInput();
        if (input.kind == InputKind::end) {
            console.inputEnded = true;
            return 'q';
        }
        if (input.key.result != KeyDecodeResult::key) continue;
        if (input.key.codeCount == 2) console.pendingCode = input.key.codes[1];
        return input.key.codes[0];
    }
}

bool consoleReadLine(char *slot, std::size_t capacity) {
    prepareOutput();
    finishOutput();
    console.pendingCode = -1;
    console.inputEnded = false;
    terminalEnter(TerminalMode::keys);
    LineRead &r = console.line;
    r = LineRead{};
    lineEditorOpen(r.editor, console.codeset, capacity);
    const int endOfInputByte = terminalEndOfInputByte();
    bool typedEnd = false; // the terminal's end-of-input key on an empty line
    for (;;) {
        const Input input = nextInput();
        if (input.kind == InputKind::end) {
            console.inputEnded = true;
            break;
        }
        if (input.kind == InputKind::sequence) continue; // cursor keys, mouse, paste marks
        const unsigned char c = input.byte;
        if (c == '\r' || c == '\n') {
            // CR LF, when both are at hand, is one end of line.
            if (c == '\r' && inputCount() > 0 && console.in[console.inBegin] == '\n')
                ++console.inBegin;
            r.ended = true;
            break;
        }
        if (endOfInputByte >= 0 && c == endOfInputByte) {
            if (!lineEditorEmpty(r.editor)) continue;
            typedEnd = true;
            break;
        }
        r.any = true;
        if (c == 0x7F || c == 0x08) {
            eraseCharacter(r);
            continue;
        }
        if (c < 0x20) continue; // other control keys, a lone ESC
        echoTyped(r, lineEditorType(r.editor, c));
    }
    if (r.ended || console.inputEnded) echoTyped(r, lineEditorFinish(r.editor));
    lineEditorClose(r.editor);
    ringIfDue();
    drainOutput(console.out);
    if (typedEnd || (!r.any && !r.ended)) return false;
    if (capacity == 0) return true;
    std::memcpy(slot, r.editor.text, r.editor.length); // the editor keeps to capacity - 1
    slot[r.editor.length] = 0;
    return true;
}

int consoleRunProgram(const char *name, const char *const *arguments, int argumentCount,
                      const char *recordFile) {
    prepareOutput();
    finishOutput();
    terminalHandOver();
    int endedBy = 0;
    const int status =
        runProgram(name, arguments, argumentCount, terminalDescriptor(), &endedBy, recordFile);
    // The modes the finder started with, not the ones the program left.
    if (endedBy != 0) terminalEndBySignal(endedBy);
    terminalRestore();
    terminalDiscardInput();
    putRaw(programLeftovers);
    // The program had the terminal's size changes; this process heard none.
    redraw();
    return status;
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
