#include "search/scanner.h"

#include "model/criteria.h"
#include "model/texts.h"
#include "search/byte_search.h"
#include "search/folded_search.h"
#include "search/match.h"
#include "search/number_search.h"
#include "search/parser.h"
#include "store/ems_service.h"

#include <cstring>
#include <string_view>

namespace td {

namespace {

constexpr std::size_t lineCapacity = lineKept + 1;

// Whether the search goes on after a line or a page.
enum class Progress { goOn, limitReached };

// One search, handed from page to page.
struct ScanState {
    CriteriaTexts compared; // the criteria as this search compares them
    // The set criterion most likely to be rare, taken to be the longest. A
    // line can only give a row when these bytes occur in it (the song number
    // too, since a row's number must equal criterion 8), so only lines holding
    // them are parsed. Empty: no criterion is set and every line is parsed.
    // Under the folded rule it is that criterion folded, and the lines looked
    // at are those holding its first characters in any form (foldedNeedle);
    // the song number is left out, as hyphens may come anywhere in it, unless
    // no other criterion can be looked for: then it is the number, and the
    // lines looked at hold its digits with any hyphens between (numberNeedle).
    std::string_view needle;
    FoldedNeedle foldedNeedle; // under the folded rule: what a line must hold
    NumberNeedle numberNeedle; //   or, with no characters in that, its number's digits
    // The text after a page's last line feed, the start of a line that the
    // next page completes. Only its first bytes are held: a line is cut to
    // 255 bytes anyway.
    char carry[lineCapacity];
    std::size_t carryHeld;   // bytes of the tail held in carry
    std::size_t carryLength; // the tail's whole length
    bool carrySearched;      // the tail was searched for the needle where it lay
    bool carryHolds;         //   and holds it
    char line[lineCapacity]; // the line being matched, its CR dropped, NUL-terminated
};

std::string_view longestCriterion(const CriteriaTexts &compared) {
    std::string_view longest;
    for (int number = 1; number <= criterionCount; ++number) {
        if (compared.rule == MatchRule::folded && number == songNumberCriterion) continue;
        const std::string_view t = compared.text[number - 1];
        if (t.size() > longest.size()) longest = t;
    }
    return longest;
}

// Where the needle is in [from, to), or with orZero a zero byte before it.
const char *findNeedle(const ScanState &scan, const char *from, const char *to, bool orZero) {
    if (scan.compared.rule == MatchRule::folded)
        return scan.foldedNeedle.characters > 0 ? findFolded(from, to, scan.foldedNeedle, orZero)
                                                : findNumber(from, to, scan.numberNeedle, orZero);
    return orZero ? findBytesOrZero(from, to, scan.needle) : findBytes(from, to, scan.needle);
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

bool hasNumber(int machine, const CatalogueLine &line) {
    return machine >= 0 && machine < machineCount && line.numbers[machine][0] != 0;
}

// One line without its CR LF, NUL-terminated: parsed, tested against
// criteria 1 to 7, and a row appended for each chosen machine with a number
// (equal to criterion 8 when that is set).
void matchLine(const ScanState &scan, const char *text) {
    CatalogueLine line;
    parseCatalogueLine(text, line);
    if (!meetsTextCriteria(line, scan.compared)) return;
    for (int i = 0; i < machineCount; ++i) {
        if (!(machineTable.selectedMask >> i & 1u) || !hasNumber(i, line)) continue;
        if (scan.compared.numberSet && !numberMeets(fieldText(line.numbers[i]), scan.compared))
            continue;
        // The limit is tested after each line, so at most 99 + 10 rows are written.
        if (resultTable.resultCount >= resultRows - 1) return;
        writeRow(resultTable.rows[resultTable.resultCount], line, machineTable.orderMarks[i][0]);
        ++resultTable.resultCount;
    }
}

Progress progress() {
    return resultTable.resultCount >= resultLimit ? Progress::limitReached : Progress::goOn;
}

// length counts the line's bytes before its line feed; the last of them is
// taken as the CR and dropped. An empty one is skipped.
Progress takeLine(ScanState &scan, const char *bytes, std::size_t length) {
    if (length == 0) return Progress::goOn;
    const std::size_t n = length - 1 < lineKept ? length - 1 : lineKept;
    std::memcpy(scan.line, bytes, n);
    scan.line[n] = 0;
    matchLine(scan, scan.line);
    return progress();
}

// The most bytes a match of the needle spans: its length, or folded, the
// longest forms of the characters looked for, or a number column.
std::size_t matchSpan(const ScanState &scan) {
    if (scan.compared.rule == MatchRule::folded)
        return scan.foldedNeedle.characters > 0 ? std::size_t{2} * FoldedNeedle::maxCharacters
                                                : numberSpan;
    return scan.needle.size();
}

// Whether a match lies across the end of the carried text and the page's
// first bytes: both ends of it searched together.
bool spansTheEdge(const ScanState &scan, const char *bytes, std::size_t length) {
    const std::size_t longest = matchSpan(scan) - 1;
    const std::size_t span = longest < lineCapacity ? longest : lineCapacity;
    const std::size_t before = scan.carryHeld < span ? scan.carryHeld : span;
    const std::size_t after = length < span ? length : span;
    char edge[2 * lineCapacity];
    std::memcpy(edge, scan.carry + scan.carryHeld - before, before);
    std::memcpy(edge + before, bytes, after);
    return before != 0 && after != 0 && findNeedle(scan, edge, edge + before + after, false);
}

// The carried text followed by the page's bytes up to its first line feed,
// parsed only when it may hold the needle (holds), like any other line; it is
// searched here when holds is not known.
Progress takeCarriedLine(ScanState &scan, const char *bytes, std::size_t length, bool known,
                         bool holds) {
    const std::size_t whole = scan.carryLength + length;
    const std::size_t held = scan.carryHeld;
    scan.carryHeld = scan.carryLength = 0;
    scan.carrySearched = true;
    scan.carryHolds = false;
    if (whole == 0) return Progress::goOn;
    if (known && !holds) return Progress::goOn;
    const std::size_t n = whole - 1 < lineKept ? whole - 1 : lineKept;
    const std::size_t fromCarry = held < n ? held : n;
    std::memcpy(scan.line, scan.carry, fromCarry);
    std::memcpy(scan.line + fromCarry, bytes, n - fromCarry);
    scan.line[n] = 0;
    if (!known && !scan.needle.empty() && !findNeedle(scan, scan.line, scan.line + n, false))
        return Progress::goOn;
    matchLine(scan, scan.line);
    return progress();
}

// Appends to the tail carried into the next page; unsearched, unless the
// caller says what a search of these bytes found.
void carry(ScanState &scan, const char *bytes, std::size_t length) {
    scan.carrySearched = scan.carryLength == 0 && length == 0;
    scan.carryHolds = false;
    const std::size_t room = lineCapacity - scan.carryHeld;
    const std::size_t take = length < room ? length : room;
    std::memcpy(scan.carry + scan.carryHeld, bytes, take);
    scan.carryHeld += take;
    scan.carryLength += length;
}

const char *lineFeed(const char *from, const char *to) {
    return static_cast<const char *>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
}

// One past the last line feed in [from, to), or from when there is none.
const char *lastLineStart(const char *from, const char *to) {
    if (to <= from) return from;
    const void *lf = ::memrchr(from, '\n', static_cast<std::size_t>(to - from));
    return lf ? static_cast<const char *>(lf) + 1 : from;
}

// Every line in [from, to); to is one past a line feed.
Progress takeEveryLine(ScanState &scan, const char *from, const char *to) {
    while (from < to) {
        const char *lf = lineFeed(from, to);
        if (takeLine(scan, from, static_cast<std::size_t>(lf - from)) == Progress::limitReached)
            return Progress::limitReached;
        from = lf + 1;
    }
    return Progress::goOn;
}

const char *zeroByte(const char *from, const char *to) {
    return static_cast<const char *>(std::memchr(from, 0, static_cast<std::size_t>(to - from)));
}

// Only the lines in [from, to) that hold the needle; the others cannot match.
// The text ends at the first zero byte, or at to: end is set there, and
// tailHolds to whether the text after its last line feed holds the needle.
// hit is the search's answer from from on, when the caller has it.
Progress takeCandidateLines(ScanState &scan, const char *from, const char *to, const char *&end,
                            bool &tailHolds, const char *hit, bool searched) {
    end = to;
    tailHolds = false;
    for (; from < to; searched = false) {
        if (!searched) hit = findNeedle(scan, from, to, true);
        if (!hit) break;
        if (*hit == 0) {
            end = hit;
            break;
        }
        const char *lf = lineFeed(hit, to);
        if (const char *zero = zeroByte(hit, lf ? lf : to)) {
            end = zero; // the line it cuts is the text's last
            tailHolds = true;
            break;
        }
        if (!lf) { // the page's end cuts the line
            tailHolds = true;
            break;
        }
        const char *start = hit;
        while (start > from && start[-1] != '\n')
            --start;
        if (takeLine(scan, start, static_cast<std::size_t>(lf - start)) == Progress::limitReached)
            return Progress::limitReached;
        from = lf + 1;
    }
    return Progress::goOn;
}

// One page of text, read where it lies. A zero byte ends its text; the line
// its end cuts is carried into the next page.
Progress scanPage(ScanState &scan, const unsigned char *page) {
    const char *text = reinterpret_cast<const char *>(page);
    const char *pageEnd = text + catalogueTextPage;
    const char *lf = lineFeed(text, pageEnd);
    if (const char *zero = zeroByte(text, lf ? lf : pageEnd)) {
        carry(scan, text, static_cast<std::size_t>(zero - text));
        return Progress::goOn;
    }
    if (!lf) {
        carry(scan, text, catalogueTextPage);
        return Progress::goOn;
    }
    const auto firstLength = static_cast<std::size_t>(lf - text);
    const char *from = lf + 1;
    const char *end = pageEnd;
    if (scan.needle.empty()) {
        if (takeCarriedLine(scan, text, firstLength, false, true) == Progress::limitReached)
            return Progress::limitReached;
        if (const char *zero = zeroByte(from, pageEnd)) end = zero;
        if (takeEveryLine(scan, from, lastLineStart(from, end)) == Progress::limitReached)
            return Progress::limitReached;
        const char *lastLine = lastLineStart(from, end);
        carry(scan, lastLine, static_cast<std::size_t>(end - lastLine));
        return Progress::goOn;
    }
    // The carried line is parsed when its part on the page before held the
    // needle (that page's search found it there), when its part here does,
    // or when a match lies across the two. One search from the page's start
    // answers for the part here and finds the next candidate after it; only
    // a line no search saw whole (a page without a line feed, a zero byte
    // in the first line) is copied and searched again.
    const char *hit = findNeedle(scan, text, pageEnd, true);
    const bool firstLineHolds = hit && *hit != 0 && hit < lf;
    const bool known = scan.carrySearched;
    const bool holds =
        known && (scan.carryHolds || firstLineHolds || spansTheEdge(scan, text, firstLength));
    if (takeCarriedLine(scan, text, firstLength, known, holds) == Progress::limitReached)
        return Progress::limitReached;
    bool tailHolds = false;
    if (takeCandidateLines(scan, from, pageEnd, end, tailHolds, hit, !firstLineHolds) ==
        Progress::limitReached)
        return Progress::limitReached;
    const char *lastLine = lastLineStart(from, end);
    carry(scan, lastLine, static_cast<std::size_t>(end - lastLine));
    scan.carrySearched = true;
    scan.carryHolds = tailHolds;
    return Progress::goOn;
}

} // namespace

int searchCatalogue(std::uint16_t handle, std::int16_t lastPage, MatchRule rule) {
    resultTable.resultCount = 0;
    ScanState scan{};
    scan.carrySearched = true;
    takeCriteria(scan.compared, rule);
    scan.needle = longestCriterion(scan.compared);
    if (rule == MatchRule::folded) {
        makeFoldedNeedle(scan.needle, scan.foldedNeedle);
        // None of its characters can be looked for: the number's digits, or
        // when it has none, every line is parsed.
        if (scan.foldedNeedle.characters == 0) {
            scan.needle = {};
            const std::string_view number = scan.compared.text[songNumberCriterion - 1];
            makeNumberNeedle(number, scan.numberNeedle);
            if (scan.compared.numberSet && scan.numberNeedle.digits > 0) scan.needle = number;
        }
    }
    // The frame stays where it is whichever page is mapped: asked once, for a
    // driver that maps every page there.
    const unsigned char *frame = pageFrameAddress(getPageFrame());
    for (int k = 0; frame && k <= lastPage; ++k) {
        const unsigned char *page = mapPageForReading(handle, static_cast<std::uint16_t>(k), frame);
        if (!page) break;
        if (scanPage(scan, page) == Progress::limitReached) {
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
