/*
 * Turns a successful send into one quoted CSV line and adds it to a history file that has to exist
 * already. recordFinderSend converts the row's Shift-JIS texts to UTF-8 in local buffers,
 * formatHistoryLine quotes and joins them, and appendToHistory writes the result. Nothing is kept
 * between calls, and a line that does not fit or cannot be written is dropped without a word to
 * the caller.
 */
#include "machines/send_history.h"

#include "model/texts.h"
#include "platform/sjis_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace td {

namespace {

// A field in double quotes, its quotes doubled. False when it does not fit.
bool putField(const char *text, char *out, std::size_t capacity, std::size_t &at) {
    if (at >= capacity) return false;
    out[at++] = '"';
    for (const char *p = text; *p != 0; ++p) {
        // Room for a doubled quote and the closing one is asked for before each byte, so the
        // closing quote still fits after the loop.
        if (at + 2 >= capacity) return false;
        if (*p == '"') out[at++] = '"';
        out[at++] = *p;
    }
    if (at >= capacity) return false;
    out[at++] = '"';
    return true;
}

// A catalogue text column as UTF-8, its enclosing quotes left out.
template <std::size_t N> void columnText(const char (&field)[N], char *out, std::size_t capacity) {
    std::size_t length = ::strnlen(field, N);
    const char *text = field;
    // Each quote is dropped on its own, as a column cut short may have lost its closing one. A
    // lone quote leaves length 0, which the second test must not index. No Shift-JIS trail byte
    // equals a quote.
    if (length > 0 && text[0] == '"') ++text, --length;
    if (length > 0 && text[length - 1] == '"') --length;
    const std::size_t n = platform::sjisToUtf8(text, length, out, capacity - 1);
    out[n] = 0;
}

} // namespace

std::size_t formatHistoryLine(const char *const (&fields)[historyColumnCount], char *out,
                              std::size_t capacity) {
    std::size_t at = 0;
    for (int i = 0; i < historyColumnCount; ++i) {
        if (i > 0) {
            if (at >= capacity) return 0;
            out[at++] = ',';
        }
        if (!putField(fields[i], out, capacity, at)) return 0;
    }
    if (at >= capacity) return 0;
    // No NUL follows: callers go by the returned length.
    out[at++] = '\n';
    return at;
}

std::size_t formatHistoryHeader(char *out, std::size_t capacity) {
    return formatHistoryLine(historyColumns, out, capacity);
}

void formatHistoryTime(std::time_t when, char (&out)[20]) {
    std::tm local{};
    ::localtime_r(&when, &local);
    // The format takes 19 characters and the NUL, exactly the buffer. When strftime returns 0 the
    // contents are undefined, hence the empty string.
    if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = 0;
}

bool appendToHistory(const char *line, std::size_t length) {
    // Without O_CREAT a missing file fails here; O_APPEND puts the line at the current end even if
    // another program has just added one.
    const int fd = ::open(historyFileName, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ssize_t n;
    do
        n = ::write(fd, line, length);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // A short write is not continued, since the rest could land after another program's line.
    return n == static_cast<ssize_t>(length);
}

void recordFinderSend(const ResultRecord &row, int machine) {
    if (machine < 0 || machine >= machineCount) return;
    // Three UTF-8 bytes at most for each Shift-JIS byte.
    char title[sizeof row.title * 3 + 1];
    char artist[sizeof row.artist * 3 + 1];
    char machineName[sizeof texts::machineNames[0] * 3 + 1];
    // A number may fill its field without a NUL, hence the extra byte.
    char number[sizeof row.numbers[0] + 1];
    columnText(row.title, title, sizeof title);
    columnText(row.artist, artist, sizeof artist);
    const std::size_t nameLength =
        platform::sjisToUtf8(texts::machineNames[machine],
                             ::strnlen(texts::machineNames[machine], sizeof texts::machineNames[0]),
                             machineName, sizeof machineName - 1);
    machineName[nameLength] = 0;
    const std::size_t numberLength = ::strnlen(row.numbers[machine], sizeof row.numbers[0]);
    std::memcpy(number, row.numbers[machine], numberLength);
    number[numberLength] = 0;
    char when[20];
    formatHistoryTime(std::time(nullptr), when);
    const char letter[2] = {sendLetters[machine], 0};
    // In the order of historyColumns, with singer left empty.
    const char *const fields[historyColumnCount] = {
        when, machineName, letter, number, title, artist, "", historySent, sentWords};
    char line[historyLineCapacity];
    const std::size_t length = formatHistoryLine(fields, line, sizeof line);
    if (length > 0) appendToHistory(line, length);
}

} // namespace td
