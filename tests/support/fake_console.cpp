/*
 * Stands in for the console with a few globals shared by both namespaces: a test fills the queues
 * through fakeconsole, and the platform functions empty them from the front and gather the output
 * in one string. The globals outlive a test, so reset comes before each new script. Nothing is
 * locked, so one thread should use it at a time. Running a program is passed on to
 * platform::runProgram.
 */
#include "tests/support/fake_console.h"

#include "platform/console.h"
#include "platform/line_reader.h"
#include "platform/process.h"

#include <cstring>
#include <deque>
#include <optional>

namespace {
std::string written;
std::vector<std::size_t> flushedAt;
std::deque<unsigned char> keys;
std::deque<std::optional<std::string>> lines;
// Set only by a key read that finds no key left; a line read that meets the end leaves it alone.
// pushKeys and reset clear it.
bool inputEnded = false;
} // namespace

namespace fakeconsole {

const std::string &output() {
    return written;
}
const std::vector<std::size_t> &flushes() {
    return flushedAt;
}
void reset() {
    written.clear();
    flushedAt.clear();
    keys.clear();
    lines.clear();
    inputEnded = false;
}
void clearOutput() {
    written.clear();
    flushedAt.clear();
}
void pushKeys(std::string_view k) {
    inputEnded = false;
    for (char c : k)
        keys.push_back(static_cast<unsigned char>(c));
}
void pushLine(std::string_view line) {
    lines.emplace_back(std::string(line));
}
void pushEndOfInput() {
    lines.emplace_back(std::nullopt);
}
int keysLeft() {
    return static_cast<int>(keys.size());
}
int linesLeft() {
    return static_cast<int>(lines.size());
}

} // namespace fakeconsole

namespace platform {

void consoleStart() {}
void consoleWrite(const char *bytes, std::size_t count) {
    written.append(bytes, count);
}
void consoleFlush() {
    flushedAt.push_back(written.size());
}
int consoleReadKey() {
    if (keys.empty()) {
        inputEnded = true;
        return 'q';
    }
    int k = keys.front();
    keys.pop_front();
    return k;
}
bool consoleReadLine(char *slot, std::size_t capacity) {
    // An empty queue and a queued end both return false and leave slot untouched. The queued end
    // is taken off, so lines pushed after it can still be read.
    if (lines.empty() || !lines.front()) {
        if (!lines.empty()) lines.pop_front();
        return false;
    }
    std::string line = *lines.front();
    lines.pop_front();
    // Cut as the terminal console cuts: on a character boundary.
    std::size_t n = platform::sjisCut(line.data(), line.size(), capacity - 1);
    std::memcpy(slot, line.data(), n);
    // The cut kept one byte back for this zero, so capacity must be at least 1.
    slot[n] = 0;
    return true;
}
bool consoleInputEnded() {
    return inputEnded;
}
int consoleRunProgram(const char *name, const char *const *arguments, int argumentCount,
                      const char *recordFile) {
    return platform::runProgram(name, arguments, argumentCount, -1, nullptr, recordFile);
}
void consoleRestore() {}

} // namespace platform
