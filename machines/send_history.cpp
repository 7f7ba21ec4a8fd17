#include "machines/send_history.h"

#include "model/formula_guard.h"
#include "model/texts.h"
#include "platform/sjis_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace td {

namespace {

// Bytes of a control character at p (C0, DEL, or C1 in UTF-8): 0 for none.
std::size_t controlBytes(const char *p) {
    const auto c = static_cast<unsigned char>(p[0]);
    if (c < 0x20 || c == 0x7F) return 1;
    const auto next = static_cast<unsigned char>(p[1]);
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return 2;
    return 0;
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

bool putHistoryCell(const char *text, char *out, std::size_t capacity, std::size_t &at) {
    // Room for the widest piece (an escaped byte, or a doubled quote) and the
    // closing quote is checked before each piece.
    const auto room = [&](std::size_t n) { return at + n + 1 < capacity; };
    if (!room(2)) return false;
    out[at++] = '"';
    if (needsFormulaGuard(text)) out[at++] = '\'';
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char *p = text; *p != 0;) {
        if (const std::size_t n = controlBytes(p); n > 0) {
            for (std::size_t i = 0; i < n; ++i, ++p) {
                if (!room(4)) return false;
                const auto c = static_cast<unsigned char>(*p);
                out[at++] = '\\';
                out[at++] = 'x';
                out[at++] = hex[c >> 4];
                out[at++] = hex[c & 15];
            }
            continue;
        }
        if (!room(2)) return false;
        if (*p == '"' || *p == '\\') out[at++] = *p;
        out[at++] = *p++;
    }
    out[at++] = '"';
    return true;
}

std::size_t formatHistoryLine(const char *const (&fields)[historyColumnCount], char *out,
                              std::size_t capacity) {
    std::size_t at = 0;
    for (int i = 0; i < historyColumnCount; ++i) {
        if (i > 0) {
            if (at >= capacity) return 0;
            out[at++] = ',';
        }
        if (!putHistoryCell(fields[i], out, capacity, at)) return 0;
    }
    if (at >= capacity) return 0;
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
    // Opened without waiting (a FIFO here would hold the finder for ever),
    // and again when the name has meanwhile been given to a new file (the
    // owner's clearing writes one): the line goes to the file that has it.
    for (int tries = 0; tries < 8; ++tries) {
        const int fd =
            ::open(historyFileName, O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat open {};
        struct stat named {};
        if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) {
            ::close(fd);
            return false;
        }
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (::stat(historyFileName, &named) != 0 || named.st_ino != open.st_ino ||
            named.st_dev != open.st_dev) {
            ::close(fd);
            continue;
        }
        ::fstat(fd, &open);
        const off_t start = open.st_size;
        char last = '\n';
        if (start > 0 && ::pread(fd, &last, 1, start - 1) != 1) last = '\n';
        char lineFeed = '\n';
        iovec parts[2] = {{&lineFeed, last == '\n' ? 0U : 1U}, {const_cast<char *>(line), length}};
        const auto whole = static_cast<ssize_t>(parts[0].iov_len + length);
        ssize_t n;
        do
            n = ::writev(fd, parts, 2);
        while (n < 0 && errno == EINTR);
        // A line cut short is taken back; were that to fail, the next append
        // still starts on a line of its own.
        if (n != whole && n > 0 && ::ftruncate(fd, start) != 0) n = -1;
        ::close(fd); // and the lock with it
        return n == whole;
    }
    return false;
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
