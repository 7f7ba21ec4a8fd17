#include "search/scanner.h"

#include "model/criteria.h"
#include "model/texts.h"
#include "search/byte_search.h"
#include "search/match.h"
#include "search/parser.h"
#include "store/ems_service.h"

#include <cstring>
#include <string_view>

namespace td {

namespace {

constexpr std::size_t lineCapacity = lineKept + 1;

alignas(64) unsigned char pageBuffer[catalogueTextPage + 1];
char lineBuffer[lineCapacity];

// The text after a page's last line feed, the start of a line that the next
// page completes. Only its first bytes are held: a line is cut to 255 bytes
// anyway, and carryLength still counts the whole tail.
char carryBuffer[258];
std::size_t carryHeld;
std::size_t carryLength;

// The set criterion most likely to be rare, taken to be the longest. A line
// can only give a row when these bytes occur in it (the song number too,
// since a row's number must equal criterion 8), so only lines holding them
// are parsed. Empty: no criterion is set and every line is parsed.
std::string_view needle;

void chooseNeedle() {
    needle = {};
    for (const Criterion &c : criteria) {
        const std::string_view t = typedText(c);
        if (t.size() > needle.size()) needle = t;
    }
}

template <std::size_t N> void copyText(char (&to)[N], const char (&from)[N]) {
    std::size_t n = ::strnlen(from, N);
    if (n == N) n = N - 1;
    std::memcpy(to, from, n);
    to[n] = 0;
}

void writeRow(ResultRecord &row, const CatalogueLine &line, char mark) {
    copyText(row.title, line.title);
    copyText(row.titleReading1, line.titleReading1);
    copyText(row.titleReading2, line.titleReading2);
    copyText(row.artist, line.artist);
    copyText(row.artistReading1, line.artistReading1);
    copyText(row.artistReading2, line.artistReading2);
    copyText(row.column7, line.column7);
    copyText(row.column8, line.column8);
    for (int i = 0; i < machineCount; ++i)
        copyText(row.numbers[i], line.numbers[i]);
    copyText(row.memo, line.memo);
    row.orderMark[0] = mark;
    row.orderMark[1] = 0;
}

bool limitReached() {
    return resultTable.resultCount >= resultLimit;
}

// length counts the line's bytes before its line feed; the last of them is
// taken as the CR and dropped. An empty one is skipped.
bool takeLine(const char *bytes, std::size_t length) {
    if (length == 0) return false;
    const std::size_t n = length - 1 < lineKept ? length - 1 : lineKept;
    std::memcpy(lineBuffer, bytes, n);
    lineBuffer[n] = 0;
    matchLine(lineBuffer);
    return limitReached();
}

// The carried text followed by the page's bytes up to its first line feed.
bool takeCarriedLine(const char *bytes, std::size_t length) {
    const std::size_t whole = carryLength + length;
    const std::size_t held = carryHeld;
    carryHeld = carryLength = 0;
    if (whole == 0) return false;
    const std::size_t n = whole - 1 < lineKept ? whole - 1 : lineKept;
    const std::size_t fromCarry = held < n ? held : n;
    std::memcpy(lineBuffer, carryBuffer, fromCarry);
    std::memcpy(lineBuffer + fromCarry, bytes, n - fromCarry);
    lineBuffer[n] = 0;
    matchLine(lineBuffer);
    return limitReached();
}

void carry(const char *bytes, std::size_t length) {
    const std::size_t room = lineCapacity - carryHeld;
    const std::size_t take = length < room ? length : room;
    std::memcpy(carryBuffer + carryHeld, bytes, take);
    carryHeld += take;
    carryLength += length;
}

// Every line in [from, to); to is one past a line feed.
bool takeEveryLine(const char *from, const char *to) {
    while (from < to) {
        const char *lf = static_cast<const char *>(std::memchr(from, '\n', to - from));
        if (takeLine(from, static_cast<std::size_t>(lf - from))) return true;
        from = lf + 1;
    }
    return false;
}

// Only the lines in [from, to) that hold the needle; the others cannot match.
bool takeCandidateLines(const char *from, const char *to) {
    while (from < to) {
        const char *hit = findBytes(from, to, needle);
        if (!hit) return false;
        const char *start = hit;
        while (start > from && start[-1] != '\n')
            --start;
        const char *lf = static_cast<const char *>(std::memchr(hit, '\n', to - hit));
        if (takeLine(start, static_cast<std::size_t>(lf - start))) return true;
        from = lf + 1;
    }
    return false;
}

} // namespace

const char *findLineEnd(const char *position) {
    const char *p = position + std::strcspn(position, "\n");
    return *p == '\n' ? p : nullptr;
}

bool hasNumber(int machine, const CatalogueLine &line) {
    return machine >= 0 && machine < machineCount && line.numbers[machine][0] != 0;
}

void matchLine(const char *text) {
    CatalogueLine line;
    parseCatalogueLine(text, line);
    if (!meetsTextCriteria(line)) return;
    const std::string_view number = typedText(criterion(songNumberCriterion));
    for (int i = 0; i < machineCount; ++i) {
        if (!(machineTable.selectedMask >> i & 1u) || !hasNumber(i, line)) continue;
        if (!number.empty() && fieldText(line.numbers[i]) != number) continue;
        // The limit is tested after each line, so at most 99 + 10 rows are written.
        if (resultTable.resultCount >= resultRows - 1) return;
        writeRow(resultTable.rows[resultTable.resultCount], line, machineTable.orderMarks[i][0]);
        ++resultTable.resultCount;
    }
}

int scanPage(unsigned char *page) {
    page[catalogueTextPage] = 0;
    const char *text = reinterpret_cast<const char *>(page);
    // A zero byte ends the page's text.
    const char *end = static_cast<const char *>(std::memchr(text, 0, catalogueTextPage + 1));
    const char *lf = findLineEnd(text);
    if (!lf) {
        carry(text, static_cast<std::size_t>(end - text));
        return 1;
    }
    if (takeCarriedLine(text, static_cast<std::size_t>(lf - text))) return 0;
    const char *from = lf + 1;
    const char *lastLine = end; // one past the page's last line feed
    while (lastLine > from && lastLine[-1] != '\n')
        --lastLine;
    if (needle.empty() ? takeEveryLine(from, lastLine) : takeCandidateLines(from, lastLine))
        return 0;
    carry(lastLine, static_cast<std::size_t>(end - lastLine));
    return 1;
}

int searchCatalogue(std::uint16_t handle, std::int16_t lastPage) {
    resultTable.resultCount = 0;
    carryHeld = carryLength = 0;
    chooseNeedle();
    for (int k = 0; k <= lastPage; ++k) {
        mapPage(handle, static_cast<std::uint16_t>(k));
        const unsigned char *frame = pageFrameAddress(getPageFrame());
        if (!frame) break;
        std::memcpy(pageBuffer, frame, catalogueTextPage);
        if (!scanPage(pageBuffer)) {
            std::memcpy(resultTable.rows[0].title, texts::sentinelTitle,
                        sizeof texts::sentinelTitle);
            return 0;
        }
    }
    ResultRecord &last = resultTable.rows[resultTable.resultCount];
    std::memcpy(last.title, texts::sentinelTitle, sizeof texts::sentinelTitle);
    return 1;
}

} // namespace td
