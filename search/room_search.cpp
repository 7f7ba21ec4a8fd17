#include "search/room_search.h"

#include "model/catalogue_format.h"
#include "search/byte_search.h"
#include "search/folded_search.h"
#include "search/number_search.h"
#include "search/parser.h"
#include "search/romaji.h"
#include "search/song_lists.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

namespace td {

namespace {

constexpr std::size_t pageSize = catalogueTextPage;
constexpr std::size_t lineCapacity = lineKept + 1;
// The box's texts compared at most; more spellings add passes and hardly rows.
constexpr int maxTexts = 16;
// A box text longer than this cannot occur in a column even folded: a
// column's 39 bytes fold into at most 78, a text into at least half its bytes.
constexpr std::size_t maxBoxText = 4 * textColumnKept;

// What a line's bytes must hold for it to match: the needles of one
// criterion, or of each of the box's texts. None: every line is tested.
struct Needles {
    int count;                       // 0: no prefilter
    MatchRule rule;                  // how they are looked for
    std::string_view text[maxTexts]; // exact: the bytes
    FoldedNeedle folded[maxTexts];   // folded: the first characters in any form
    bool number;                     // folded: the one needle is the song number's digits
    NumberNeedle digits;             //   with any hyphens between them
};

// A query made ready once: its texts as compared, the needles, the bounds.
struct Compiled {
    CriteriaTexts compared;                           // criteria 1..8
    int boxCount;                                     // the box's texts; 0: box empty
    std::string_view box[maxTexts];                   // as compared (folded under folded)
    char boxFolded[maxTexts][foldedRoom(maxBoxText)]; //
    std::uint16_t machines;                           // to list
    Needles needles;                                  // the prefilter
    std::size_t keep;                                 // offset + limit: kept a rank at most
    bool nothing;                                     // no line can match
};

bool holdsLineBreakOrZero(std::string_view text) {
    return text.find('\0') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

// Whether a needle for text can be made; fills slot i of needles.
bool makeNeedle(Needles &needles, int i, std::string_view text) {
    if (text.empty()) return false;
    needles.text[i] = text;
    if (needles.rule == MatchRule::exact) return true;
    makeFoldedNeedle(text, needles.folded[i]);
    return needles.folded[i].characters > 0;
}

// The prefilter: the longest set criterion (the one most likely rare, as in
// the finder's scan), or the box's texts when its shortest is longer. Under
// the folded rule the song number is left out: hyphens may come anywhere in it.
void chooseNeedles(Compiled &q) {
    Needles &n = q.needles;
    n.rule = q.compared.rule;
    n.count = 0;
    n.number = false;
    int best = -1;
    for (int number = 1; number <= criterionCount; ++number) {
        if (n.rule == MatchRule::folded && number == songNumberCriterion) continue;
        const std::string_view t = q.compared.text[number - 1];
        if (!t.empty() && (best < 0 || t.size() > q.compared.text[best].size())) best = number - 1;
    }
    std::size_t shortestBox = 0;
    for (int i = 0; i < q.boxCount; ++i)
        if (i == 0 || q.box[i].size() < shortestBox) shortestBox = q.box[i].size();
    if (q.boxCount > 0 && (best < 0 || shortestBox > q.compared.text[best].size())) {
        bool all = true;
        for (int i = 0; i < q.boxCount && all; ++i)
            all = makeNeedle(n, i, q.box[i]);
        if (all) {
            n.count = q.boxCount;
            return;
        }
    }
    if (best >= 0 && makeNeedle(n, 0, q.compared.text[best])) n.count = 1;
    // Nothing else to look for: under the folded rule, the number's digits
    // with hyphens anywhere between them, not every line.
    if (n.count == 0 && n.rule == MatchRule::folded && q.compared.numberSet) {
        makeNumberNeedle(q.compared.text[songNumberCriterion - 1], n.digits);
        n.number = n.digits.digits > 0;
        n.count = n.number ? 1 : 0;
    }
}

void compile(const RoomQuery &query, Compiled &q) {
    q.nothing = false;
    q.machines = query.machines & ((1u << machineCount) - 1);
    if (q.machines == 0) q.nothing = true;
    std::string_view typed[criterionCount];
    for (int i = 0; i < criterionCount; ++i) {
        typed[i] = query.criteria[i];
        if (typed[i].size() >= criteria[i].capacity || holdsLineBreakOrZero(typed[i])) {
            q.nothing = true;
            typed[i] = {};
        }
    }
    compareCriteria(q.compared, typed, query.rule);
    q.boxCount = 0;
    bool boxTyped = false; // some text was given for the box
    for (const std::string &text : query.anyText) {
        boxTyped = boxTyped || !text.empty();
        if (q.boxCount == maxTexts) break;
        if (text.empty() || text.size() > maxBoxText || holdsLineBreakOrZero(text)) continue;
        const int i = q.boxCount++;
        q.box[i] = query.rule == MatchRule::exact ? std::string_view(text)
                                                  : foldText(text, q.boxFolded[i]);
    }
    // Every text given could not be in a column: nothing holds the box's text.
    if (boxTyped && q.boxCount == 0) q.nothing = true;
    q.keep = query.offset + query.limit;
    chooseNeedles(q);
}

// The earliest place any needle is found from a place on, each needle
// searched again only once the lines before its last find are passed.
struct CandidateSearch {
    const Needles *needles;    // what is looked for
    const char *hit[maxTexts]; // each needle's last find; nullptr: none up to end
    bool searched[maxTexts];   //   whether it has been searched in this range
    const char *end;           // the range's end
};

void startRange(CandidateSearch &s, const Needles &needles, const char *end) {
    s.needles = &needles;
    s.end = end;
    for (int i = 0; i < needles.count; ++i)
        s.searched[i] = false;
}

const char *findOne(const Needles &n, int i, const char *from, const char *to, bool orZero) {
    if (n.number) return findNumber(from, to, n.digits, orZero);
    if (n.rule == MatchRule::folded) return findFolded(from, to, n.folded[i], orZero);
    return orZero ? findBytesOrZero(from, to, n.text[i]) : findBytes(from, to, n.text[i]);
}

// The first candidate at or after from (or a zero byte before it), nullptr
// when none is left in the range.
const char *nextCandidate(CandidateSearch &s, const char *from) {
    const char *first = nullptr;
    for (int i = 0; i < s.needles->count; ++i) {
        if (!s.searched[i] || (s.hit[i] && s.hit[i] < from)) {
            s.hit[i] = findOne(*s.needles, i, from, s.end, true);
            s.searched[i] = true;
        }
        if (s.hit[i] && (!first || s.hit[i] < first)) first = s.hit[i];
    }
    return first;
}

// Whether any needle is in [from, to), which holds no zero byte.
bool holdsNeedle(const Needles &n, const char *from, const char *to) {
    for (int i = 0; i < n.count; ++i)
        if (findOne(n, i, from, to, false)) return true;
    return false;
}

// A song found: where its line starts (its place in the catalogue's order),
// its rank and the machines it is listed for.
struct Found {
    std::size_t position;     // the offset of the line's first byte in the text
    std::uint16_t machines;   // listed for
    FoundIn rank;             //
    std::int32_t parsed = -1; // its line as parsed when matched (ParsedLines); -1: none kept
};

// The lines of the songs a query's index answer matched, each as parsed
// when it was matched, kept on the matching thread for the answer, so that
// the songs shown are not read and parsed again; room for some, then none.
class ParsedLines {
  public:
    static constexpr std::int32_t room = 256;
    // This thread's, emptied for a query.
    static ParsedLines &forQuery() {
        thread_local ParsedLines lines;
        lines.count_ = 0;
        return lines;
    }
    // Where the next line is parsed: a slot, or the spare when all are kept.
    CatalogueLine &next() { return count_ < room ? lines_[count_] : spare_; }
    // The line last parsed into next() kept: its slot, or -1 when none was left.
    std::int32_t keep() { return count_ < room ? count_++ : -1; }
    // The line last kept let go again.
    void unkeep() { --count_; }
    const CatalogueLine &at(std::int32_t slot) const { return lines_[slot]; }

  private:
    std::unique_ptr<CatalogueLine[]> lines_ = std::make_unique<CatalogueLine[]>(room);
    CatalogueLine spare_;
    std::int32_t count_ = 0;
};

// What one thread collects over the parts it scans, in increasing order: of
// each rank the first keep songs, and no rank after the first ranks that
// hold keep songs together (none of its songs can come before them).
struct Hand {
    std::vector<Found> byRank[foundInCount]; // in the order found
    std::size_t matched = 0;                 // every song that matched
    int lastKept = foundInCount - 1;         // ranks after this are no longer kept
};

// Whether found was kept.
bool collect(Hand &hand, const Found &found, std::size_t keep) {
    ++hand.matched;
    const int rank = static_cast<int>(found.rank);
    if (rank > hand.lastKept) return false;
    std::vector<Found> &list = hand.byRank[rank];
    if (list.size() >= keep) return false;
    list.push_back(found);
    std::size_t before = 0;
    for (int r = 0; r <= hand.lastKept; ++r) {
        before += hand.byRank[r].size();
        if (before >= keep) {
            hand.lastKept = r;
            break;
        }
    }
    return true;
}

// Whether text starts column: at its first character after the opening
// quote, or, for a text that itself starts with the quote, at the quote.
bool startsColumn(std::string_view column, std::string_view text) {
    // The first byte told apart before the rest is compared: most columns
    // start with their quote.
    auto startsAt = [&](std::size_t at) {
        return column.size() >= at + text.size() && (text.empty() || column[at] == text[0]) &&
               column.substr(at).starts_with(text);
    };
    if (startsAt(0)) return true;
    return !column.empty() && column[0] == '"' && startsAt(1);
}

// The best place the box's texts take in one column: 0 starts, 1 holds, 2 neither.
int placeIn(const Compiled &q, std::string_view column) {
    char folded[foldedRoom(textColumnKept)];
    if (q.compared.rule == MatchRule::folded) column = foldText(column, folded);
    int best = 2;
    for (int i = 0; i < q.boxCount; ++i) {
        if (startsColumn(column, q.box[i])) return 0;
        if (best == 2 && occursIn(column, q.box[i])) best = 1;
    }
    return best;
}

// The song's rank, or -1 when the box's text is in none of its columns;
// only the groups of columns in read (bit g group g) are read, the others
// known not to hold it.
int rankOf(const Compiled &q, const CatalogueLine &line, unsigned read) {
    const char *const groups[4][2] = {{line.title, nullptr},
                                      {line.titleReading1, line.titleReading2},
                                      {line.artist, nullptr},
                                      {line.artistReading1, line.artistReading2}};
    for (int g = 0; g < 4; ++g) {
        if (!(read >> g & 1u)) continue;
        int best = 2;
        for (const char *column : groups[g]) {
            if (!column) continue;
            best = std::min(best, placeIn(q, {column, ::strnlen(column, textColumnKept + 1)}));
            if (best == 0) break;
        }
        if (best < 2) return 2 * g + best;
    }
    return -1;
}

// One part's walk over the pages.
struct PartScan {
    const Compiled *query; // what is looked for
    const char *text;      // the catalogue's first byte
    std::size_t length;    // its bytes
    Hand *hand;            // where songs found go
    // When set, every line's first byte goes here and none is matched.
    std::vector<std::uint32_t> *lines;
    char line[lineCapacity]; // the line being matched, its CR dropped, NUL-terminated
    // A line that a page's end (or a zero byte) cut, joined with the next
    // pages' bytes up to its line feed: its first bytes, its whole length
    // and where it starts.
    char carry[lineCapacity];
    std::size_t carryHeld;   // bytes in carry
    std::size_t carryLength; // the line's bytes so far
    std::size_t carryStart;  // its first byte's offset
    bool carrying;           // a line is being joined
};

// The text's bytes shown on page k: up to its first zero byte, or its end.
const char *pageEnd(const PartScan &s, std::size_t k) {
    const std::size_t start = k * pageSize;
    return s.text + std::min(start + pageSize, s.length);
}
const char *visibleEnd(const PartScan &s, std::size_t k) {
    const char *from = s.text + k * pageSize;
    const char *end = pageEnd(s, k);
    const void *zero = std::memchr(from, 0, static_cast<std::size_t>(end - from));
    return zero ? static_cast<const char *>(zero) : end;
}

// The box's groups of columns, each a bit: the title, its readings, the
// artist, the artist's readings.
constexpr unsigned everyGroup = 0xF;

// Whether a kept line (NUL-terminated) matches the query; if so its rank and
// machines go into found. The box's text is looked for only in groups (the
// others known not to hold it).
bool judgeLine(const Compiled &q, const CatalogueLine &line, Found &found,
               unsigned groups = everyGroup) {
    std::uint16_t listed = 0;
    for (int m = 0; m < machineCount; ++m) {
        if (!(q.machines >> m & 1u) || line.numbers[m][0] == 0) continue;
        if (q.compared.numberSet && !numberMeets(fieldText(line.numbers[m]), q.compared)) continue;
        listed = static_cast<std::uint16_t>(listed | 1u << m);
    }
    if (listed == 0) return false;
    int rank = 0;
    if (q.boxCount > 0 && (rank = rankOf(q, line, groups)) < 0) return false;
    if (!meetsTextCriteria(line, q.compared)) return false;
    found.machines = listed;
    found.rank = static_cast<FoundIn>(rank);
    return true;
}

bool judge(const Compiled &q, const char *text, Found &found) {
    CatalogueLine line;
    parseCatalogueLine(text, line);
    return judgeLine(q, line, found);
}

// The kept line in s.line (n bytes): parsed and tested, and collected when it matches.
void matchLine(PartScan &s, std::size_t n, std::size_t position) {
    if (s.lines) {
        s.lines->push_back(static_cast<std::uint32_t>(position));
        return;
    }
    s.line[n] = 0;
    Found found{position, 0, FoundIn::titleStart};
    if (judge(*s.query, s.line, found)) collect(*s.hand, found, s.query->keep);
}

// A whole line in one page, [from, from + length) before its line feed: the
// last byte taken as the CR and dropped, the rest cut to what the finder keeps.
void takeLine(PartScan &s, const char *from, std::size_t length) {
    if (length == 0) return;
    const std::size_t n = std::min(length - 1, lineKept);
    std::memcpy(s.line, from, n);
    matchLine(s, n, static_cast<std::size_t>(from - s.text));
}

void carryOn(PartScan &s, const char *from, const char *to) {
    const auto length = static_cast<std::size_t>(to - from);
    const std::size_t take = std::min(length, lineCapacity - s.carryHeld);
    std::memcpy(s.carry + s.carryHeld, from, take);
    s.carryHeld += take;
    s.carryLength += length;
}

void startCarry(PartScan &s, const char *from, const char *to) {
    s.carrying = from < to;
    s.carryHeld = s.carryLength = 0;
    s.carryStart = static_cast<std::size_t>(from - s.text);
    if (s.carrying) carryOn(s, from, to);
}

// The joined line is whole: tested when its kept bytes may hold a needle.
void takeCarriedLine(PartScan &s) {
    s.carrying = false;
    if (s.carryLength == 0) return;
    const std::size_t n = std::min(s.carryLength - 1, lineKept);
    std::memcpy(s.line, s.carry, n);
    const Needles &needles = s.query->needles;
    if (needles.count > 0 && !holdsNeedle(needles, s.line, s.line + n)) return;
    matchLine(s, n, s.carryStart);
}

// The lines starting in [from, end of page k): those holding a needle (all
// when there is none) are tested; the last, cut by the page's end or a zero
// byte, is carried.
void scanLines(PartScan &s, const char *from, std::size_t k) {
    const char *end = pageEnd(s, k);
    const Needles &needles = s.query->needles;
    if (needles.count == 0) {
        const void *zero = std::memchr(from, 0, static_cast<std::size_t>(end - from));
        if (zero) end = static_cast<const char *>(zero);
        for (;;) {
            const void *lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
            if (!lf) break;
            const char *at = static_cast<const char *>(lf);
            takeLine(s, from, static_cast<std::size_t>(at - from));
            from = at + 1;
        }
        startCarry(s, from, end);
        return;
    }
    CandidateSearch search;
    startRange(search, needles, end);
    const char *textEnd = end; // where the page's text ends: its end or a zero byte
    while (from < end) {
        const char *hit = nextCandidate(search, from);
        if (!hit) break;
        if (*hit == 0) {
            textEnd = hit;
            break;
        }
        const void *lf = std::memchr(hit, '\n', static_cast<std::size_t>(end - hit));
        const char *lineEnd = lf ? static_cast<const char *>(lf) : end;
        if (const void *zero = std::memchr(hit, 0, static_cast<std::size_t>(lineEnd - hit))) {
            textEnd = static_cast<const char *>(zero);
            break;
        }
        if (!lf) break; // the page's end cuts the line: carried
        const void *before = ::memrchr(from, '\n', static_cast<std::size_t>(hit - from));
        const char *start = before ? static_cast<const char *>(before) + 1 : from;
        takeLine(s, start, static_cast<std::size_t>(lineEnd - start));
        from = lineEnd + 1;
    }
    const void *last =
        from < textEnd ? ::memrchr(from, '\n', static_cast<std::size_t>(textEnd - from)) : nullptr;
    startCarry(s, last ? static_cast<const char *>(last) + 1 : from, textEnd);
}

// Page k's bytes up to its first line feed (or its text's end) join the
// carried line; whole, it is taken. Returns where the page's own lines
// start, or nullptr when the page's text ends first.
const char *joinCarried(PartScan &s, std::size_t k) {
    const char *from = s.text + k * pageSize;
    const char *end = pageEnd(s, k);
    const void *lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    const char *lineEnd = lf ? static_cast<const char *>(lf) : end;
    const void *zero = std::memchr(from, 0, static_cast<std::size_t>(lineEnd - from));
    if (zero) lineEnd = static_cast<const char *>(zero);
    carryOn(s, from, lineEnd);
    if (zero || !lf) return nullptr;
    takeCarriedLine(s);
    return lineEnd + 1;
}

// Where the first line starting on page first or after lies, for a part
// that starts there: its first byte when the text shown before ends with a
// line feed (or there is none), else after the first line feed shown from
// there on, before page last. nullptr: no line starts in the part.
const char *firstLineStart(const PartScan &s, std::size_t first, std::size_t last) {
    bool lineStart = true; // nothing shown before: the text's first line
    for (std::size_t k = first; k-- > 0;) {
        const char *end = visibleEnd(s, k);
        if (end == s.text + k * pageSize) continue;
        lineStart = end[-1] == '\n';
        break;
    }
    if (lineStart) return s.text + first * pageSize;
    for (std::size_t k = first; k < last; ++k) {
        const char *from = s.text + k * pageSize;
        const char *end = visibleEnd(s, k);
        if (const void *lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from)))
            return static_cast<const char *>(lf) + 1;
    }
    return nullptr;
}

// Pages first..last-1: every line starting on them, the last one followed
// into the pages after until its line feed.
void scanPart(PartScan &s, std::size_t first, std::size_t last, std::size_t pages) {
    s.carrying = false;
    const char *from = firstLineStart(s, first, last);
    if (!from) return;
    std::size_t k = static_cast<std::size_t>(from - s.text) / pageSize;
    if (k >= last) return; // the line feed ended the part's last page
    scanLines(s, from, k);
    for (++k; k < pages && (k < last || s.carrying); ++k) {
        const char *own = s.text + k * pageSize;
        if (s.carrying && !(own = joinCarried(s, k))) continue;
        if (k >= last) break;
        scanLines(s, own, k);
    }
}

} // namespace

void readSongLine(const CatalogueView &catalogue, std::size_t position,
                  char (&line)[lineCapacity]) {
    std::size_t held = 0, length = 0;
    std::size_t at = position;
    // Bytes past what the line keeps are dropped whatever they are, so the
    // walk ends there too.
    while (at < catalogue.length && length <= lineCapacity) {
        const std::size_t pageStop = std::min((at / pageSize + 1) * pageSize, catalogue.length);
        const char *from = catalogue.text + at;
        const auto *lf = static_cast<const char *>(std::memchr(from, '\n', pageStop - at));
        const std::size_t toEnd = lf ? static_cast<std::size_t>(lf - from) : pageStop - at;
        const auto *zero = static_cast<const char *>(std::memchr(from, 0, toEnd));
        const std::size_t take = zero ? static_cast<std::size_t>(zero - from) : toEnd;
        const std::size_t copied = std::min(take, lineCapacity - held);
        std::memcpy(line + held, from, copied);
        held += copied;
        length += take;
        if (!zero && lf) break;
        at = pageStop; // a zero byte hides the rest of its page
    }
    const std::size_t n = length == 0 ? 0 : std::min(length - 1, lineKept);
    line[n] = 0;
}

namespace {

std::size_t choosePagesPerPart(std::size_t pages, int threads, std::size_t asked) {
    if (asked > 0) return asked;
    // A few parts a thread, so that threads slowed by other work even out;
    // not so small that the walk into the next part's first line counts.
    const std::size_t wanted = pages / (static_cast<std::size_t>(threads) * 16);
    return std::clamp<std::size_t>(wanted, 16, 1024);
}

} // namespace

std::vector<std::string> boxTexts(std::string_view typed) {
    std::vector<std::string> texts;
    if (typed.empty()) return texts;
    texts.emplace_back(typed);
    const RomajiReadings readings = romajiReadings(typed);
    for (int k = 0; k < readings.count; ++k)
        texts.emplace_back(readings.reading(k));
    return texts;
}

int coreCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

RoomSearch::RoomSearch(int threads, std::size_t pagesPerPart)
    : pool_(threads > 0 ? threads : coreCount()), pagesPerPart_(pagesPerPart) {}

namespace {

// The songs of each rank put together, the ranks one after another, the
// offset skipped: the answer. Each hand's songs of a rank come in catalogue
// order; the hands' lists of a rank are merged by place.
RoomAnswer assemble(const CatalogueView &catalogue, const RoomQuery &query,
                    const std::vector<Hand> &hands, std::size_t matched,
                    const ParsedLines *parsed) {
    RoomAnswer answer;
    answer.total = std::min(matched, exactTotalLimit);
    answer.totalAtLeast = matched > exactTotalLimit;
    std::size_t skip = query.offset;
    answer.songs.reserve(std::min(query.limit, matched));
    std::vector<Found> rank;
    for (int r = 0; r < foundInCount && answer.songs.size() < query.limit; ++r) {
        rank.clear();
        for (const Hand &hand : hands)
            rank.insert(rank.end(), hand.byRank[r].begin(), hand.byRank[r].end());
        if (skip >= rank.size()) {
            skip -= rank.size();
            continue;
        }
        std::sort(rank.begin(), rank.end(),
                  [](const Found &a, const Found &b) { return a.position < b.position; });
        for (std::size_t i = skip; i < rank.size() && answer.songs.size() < query.limit; ++i) {
            RoomSong &song = answer.songs.emplace_back();
            if (parsed && rank[i].parsed >= 0) {
                song.line = parsed->at(rank[i].parsed);
            } else {
                char line[lineCapacity];
                readSongLine(catalogue, rank[i].position, line);
                parseCatalogueLine(line, song.line);
            }
            song.line.orderMark[0] = song.line.orderMark[1] = 0;
            song.rank = rank[i].rank;
            song.machines = rank[i].machines;
        }
        skip = 0;
    }
    return answer;
}

// A set made for one query, freed with it.
struct FreeBits {
    void operator()(roaring_bitmap_t *bits) const { roaring_bitmap_free(bits); }
};
using Bits = std::unique_ptr<roaring_bitmap_t, FreeBits>;

// Room for the songs of a list made for a query. Its buffer is taken from
// the spares its thread gave back and given back when done, so that a query
// allocates no list once its thread has answered a few; a buffer is not
// cleared, only written.
class Room {
  public:
    Room() = default;
    explicit Room(std::size_t songs) {
        Spares &spares = threadSpares();
        for (int i = spares.count - 1; i >= 0; --i) {
            if (spares.capacity[i] < songs) continue;
            data_ = std::move(spares.rooms[i]);
            capacity_ = spares.capacity[i];
            --spares.count;
            spares.rooms[i] = std::move(spares.rooms[spares.count]);
            spares.capacity[i] = spares.capacity[spares.count];
            return;
        }
        capacity_ = std::max<std::size_t>(std::bit_ceil(songs), smallest);
        data_.reset(new std::uint32_t[capacity_]);
    }
    Room(Room &&other) noexcept
        : data_(std::move(other.data_)), capacity_(std::exchange(other.capacity_, 0)) {}
    Room &operator=(Room &&other) noexcept {
        giveBack();
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;
    ~Room() { giveBack(); }
    std::uint32_t *data() const { return data_.get(); }

  private:
    // A thread keeps a few buffers of up to a bitmap container's songs.
    static constexpr int kept = 8;
    static constexpr std::size_t smallest = 1024;
    static constexpr std::size_t largestKept = 65536;
    struct Spares {
        std::unique_ptr<std::uint32_t[]> rooms[kept]; // each spare buffer
        std::size_t capacity[kept] = {};              //   the songs it holds
        int count = 0;                                // spares held
    };
    static Spares &threadSpares() {
        thread_local Spares spares;
        return spares;
    }
    void giveBack() {
        if (!data_) return;
        Spares &spares = threadSpares();
        if (capacity_ <= largestKept && spares.count < kept) {
            spares.rooms[spares.count] = std::move(data_);
            spares.capacity[spares.count++] = capacity_;
        }
        data_.reset();
        capacity_ = 0;
    }
    std::unique_ptr<std::uint32_t[]> data_;
    std::size_t capacity_ = 0;
};

// A set a query reads: a bitmap or a list of songs in increasing order,
// the index's own or made for the query. None made: there is no such set
// (no criterion to narrow by), which is not the empty set.
struct Set {
    const roaring_bitmap_t *bits = nullptr; // a bitmap, or
    const std::uint32_t *list = nullptr;    // a list
    std::size_t listCount = 0;              //   of this many songs
    bool some = false;                      // it was made
    Bits made;                              // the bitmap made for the query
    Room held;                              // the list made for the query
    static constexpr std::size_t unknown = SIZE_MAX;
    mutable std::size_t bitsCount = unknown; // the bitmap's songs, once counted

    static Set of(Bits b) {
        Set s;
        s.made = std::move(b);
        s.bits = s.made.get();
        s.some = true;
        return s;
    }
    static Set of(const IndexedSongs &songs) {
        Set s;
        s.some = true;
        s.bits = songs.bits;
        s.bitsCount = songs.count;
        if (songs.bits) return s;
        if (songs.songs) {
            s.list = songs.songs;
        } else {
            s.held = Room(songs.count);
            unpackSongs(songs, s.held.data());
            s.list = s.held.data();
        }
        s.listCount = songs.count;
        return s;
    }
    // The first count songs of room.
    static Set of(Room room, std::size_t count) {
        Set s;
        s.some = true;
        s.held = std::move(room);
        s.list = s.held.data();
        s.listCount = count;
        return s;
    }
    // A view of another's songs, which outlives it.
    static Set borrow(const Set &other) {
        Set s;
        s.some = other.some;
        s.bits = other.bits;
        s.bitsCount = other.bitsCount;
        s.list = other.list;
        s.listCount = other.listCount;
        return s;
    }
    static Set borrow(const roaring_bitmap_t *bits) {
        Set s;
        s.some = true;
        s.bits = bits;
        return s;
    }
    Set(Set &&other) noexcept { *this = std::move(other); }
    Set &operator=(Set &&other) noexcept {
        const bool ownList = other.list && other.list == other.held.data();
        bits = other.bits;
        bitsCount = other.bitsCount;
        listCount = other.listCount;
        some = other.some;
        made = std::move(other.made);
        held = std::move(other.held);
        list = ownList ? held.data() : other.list;
        return *this;
    }
    Set() = default;
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    ~Set() = default;

    // A bitmap's count is taken once: the library walks its containers for it.
    std::size_t count() const {
        if (bits && bitsCount == unknown) bitsCount = roaring_bitmap_get_cardinality(bits);
        return bits ? bitsCount : listCount;
    }
    bool contains(std::uint32_t song) const {
        return bits ? roaring_bitmap_contains(bits, song)
                    : std::binary_search(list, list + listCount, song);
    }
    // A bitmap of it, for the operations that take two.
    Bits bitmap() const {
        return Bits(bits ? roaring_bitmap_copy(bits) : roaring_bitmap_of_ptr(listCount, list));
    }
    // Calls f on each song in increasing order while f says to go on.
    template <class F> void each(F &&f) const {
        if (!bits) {
            for (std::size_t i = 0; i < listCount && f(list[i]); ++i) {
            }
            return;
        }
        roaring_uint32_iterator_t *it = roaring_create_iterator(bits);
        for (; it->has_value && f(it->current_value); roaring_advance_uint32_iterator(it)) {
        }
        roaring_free_uint32_iterator(it);
    }
};

// Bitmaps of no more songs than this together are joined as lists: the
// library's union of bitmaps touches every container of each.
constexpr std::size_t fewAsList = 16384;

// Two bitmaps whose smaller holds more songs than this are met by the
// library, into a bitmap; fewer, container by container into a list.
constexpr std::size_t fewMetAsList = 65536;

// A bitmap that holds this many times the songs of the other is asked for
// each of the other's songs.
constexpr std::size_t farLonger = 16;

// The songs in both: a list, or, for two bitmaps of many songs, a bitmap.
Set both(const Set &a, const Set &b) {
    const Set &few = a.count() <= b.count() ? a : b;
    const Set &other = &few == &a ? b : a;
    if (few.bits && other.bits && few.count() > fewMetAsList)
        return Set::of(Bits(roaring_bitmap_and(a.bits, b.bits)));
    Room out(few.count());
    std::size_t n = 0;
    if (few.bits && other.bits && few.count() * farLonger > other.count()) {
        n = meetBitmaps(few.bits, other.bits, out.data());
    } else if (few.bits && other.bits) {
        roaring_bitmap_to_uint32_array(few.bits, out.data());
        n = keepInBitmap(out.data(), few.count(), other.bits, out.data());
    } else if (few.bits) {
        const Room songs(few.count());
        roaring_bitmap_to_uint32_array(few.bits, songs.data());
        n = meetLists(songs.data(), few.count(), other.list, other.listCount, out.data());
    } else if (other.bits) {
        n = keepInBitmap(few.list, few.listCount, other.bits, out.data());
    } else {
        n = meetLists(few.list, few.listCount, other.list, other.listCount, out.data());
    }
    return Set::of(std::move(out), n);
}

// The songs in any of sets: lists merged two at a time, or, for many
// songs in bitmaps, the library's union.
Set either(const std::vector<const Set *> &sets) {
    std::size_t total = 0;
    for (const Set *set : sets)
        total += set->count();
    bool allLists = true;
    for (const Set *set : sets)
        allLists = allLists && !set->bits;
    // Bitmaps of few songs are read out and merged with the lists.
    const bool lists = allLists || total <= fewAsList;
    if (sets.empty()) return Set::of(Room(0), 0);
    if (sets.size() == 1 && !sets[0]->bits) return Set::borrow(*sets[0]);
    if (lists) {
        // Each set as a list, then each two merged into one until one is left.
        std::vector<Set> each;
        each.reserve(sets.size());
        for (const Set *set : sets) {
            if (!set->bits) {
                each.push_back(Set::borrow(*set));
                continue;
            }
            Room songs(set->count());
            roaring_bitmap_to_uint32_array(set->bits, songs.data());
            each.push_back(Set::of(std::move(songs), set->count()));
        }
        for (std::size_t step = 1; step < each.size(); step *= 2)
            for (std::size_t i = 0; i + step < each.size(); i += 2 * step) {
                const Set &a = each[i], &b = each[i + step];
                Room out(a.listCount + b.listCount);
                const auto count =
                    static_cast<std::size_t>(std::set_union(a.list, a.list + a.listCount, b.list,
                                                            b.list + b.listCount, out.data()) -
                                             out.data());
                each[i] = Set::of(std::move(out), count);
            }
        return std::move(each[0]);
    }
    std::vector<Bits> made;
    std::vector<const roaring_bitmap_t *> bitmaps;
    for (const Set *set : sets) {
        if (!set->bits) made.push_back(set->bitmap());
        bitmaps.push_back(set->bits ? set->bits : made.back().get());
    }
    if (bitmaps.size() == 1 && made.empty()) return Set::borrow(bitmaps[0]);
    return Set::of(Bits(roaring_bitmap_or_many(
        bitmaps.size(), const_cast<const roaring_bitmap_t **>(bitmaps.data()))));
}

// How many songs of a are in b.
std::size_t inBoth(const Set &a, const Set &b) {
    if (a.bits && b.bits) return roaring_bitmap_and_cardinality(a.bits, b.bits);
    const Set &few = !a.bits ? a : b;
    const Set &other = &few == &a ? b : a;
    if (other.bits && few.listCount * farLonger > other.count()) {
        const Bits list(roaring_bitmap_of_ptr(few.listCount, few.list));
        return roaring_bitmap_and_cardinality(list.get(), other.bits);
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < few.listCount; ++i)
        n += other.contains(few.list[i]);
    return n;
}

// The characters of a folded text that its sets are looked up by. whole:
// they are the whole text; a lead byte that ends it may be the start of a
// column's character, so it is not looked up.
struct Keyed {
    std::uint16_t codes[foldedRoom(maxBoxText)]; // each character's code
    int count;                                   //
    bool whole;                                  //
};

void keyedOf(std::string_view folded, Keyed &k) {
    k.count = characterCodes(folded, k.codes, static_cast<int>(std::size(k.codes)));
    k.whole = true;
    if (k.count > 0 && k.codes[k.count - 1] < 0x100 &&
        platform::isSjisLead(static_cast<unsigned char>(k.codes[k.count - 1]))) {
        --k.count;
        k.whole = false;
    }
}

// The songs whose place holds every character (one) or every pair of
// characters (more) of k: those holding its text, and maybe others (a pair
// not kept is stood for by both its characters). The smallest sets are met
// first.
Set holding(const RoomIndex &index, IndexPlace place, const Keyed &k) {
    if (k.count == 1) return Set::of(index.character(place, k.codes[0]));
    // At most two sets a pair; not an array for the longest text, which
    // took longer to clear than short texts take to meet.
    std::vector<IndexedSongs> sets(2 * static_cast<std::size_t>(k.count));
    std::size_t n = 0;
    bool lastImplied = false; // the pair before was, so its second character is met
    for (int i = 1; i < k.count; ++i) {
        const IndexedSongs pair = index.pair(place, k.codes[i - 1], k.codes[i]);
        if (!pair.implied) {
            sets[n++] = pair;
            lastImplied = false;
            continue;
        }
        // The songs holding both its characters stand for the pair.
        if (!lastImplied) sets[n++] = index.character(place, k.codes[i - 1]);
        if (k.codes[i] != k.codes[i - 1]) sets[n++] = index.character(place, k.codes[i]);
        lastImplied = true;
    }
    std::sort(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(n),
              [](const IndexedSongs &a, const IndexedSongs &b) { return a.count < b.count; });
    Set out = Set::of(sets[0]);
    for (std::size_t i = 1; i < n && out.count() > 0; ++i)
        out = both(out, Set::of(sets[i]));
    return out;
}

// The place criterion number (1..6) is tested in.
IndexPlace placeOfCriterion(int number) {
    constexpr IndexPlace places[] = {IndexPlace::title,         IndexPlace::titleReading,
                                     IndexPlace::titleReading,  IndexPlace::artist,
                                     IndexPlace::artistReading, IndexPlace::artistReading};
    return places[number - 1];
}

// Songs a part of a candidate list holds when it is matched on every thread.
constexpr std::size_t candidatesPerPart = 32;
constexpr std::size_t fewCandidates = 1024;

// Every candidate matched whole, as the scan matches a line, on every
// thread. places, when given: the songs that may hold the box's text in
// each group of columns (a superset of those that do), so that a candidate's
// other groups are not read.
std::size_t judgeAll(const CatalogueView &catalogue, const Compiled &q, const RoomIndex &index,
                     const Set &candidates, const Set *places, WorkerPool &pool,
                     std::vector<Hand> &hands, ParsedLines &parsed) {
    const std::size_t count = candidates.count();
    Room read;
    const std::uint32_t *songs = candidates.list;
    if (candidates.bits) {
        read = Room(count);
        roaring_bitmap_to_uint32_array(candidates.bits, read.data());
        songs = read.data();
    }
    std::vector<std::uint8_t> groups(count, places ? 0 : everyGroup);
    for (int g = 0; places && g < indexPlaceCount; ++g) {
        const Set &place = places[g];
        const std::uint32_t *at = place.list;
        const std::uint32_t *const end = place.list + place.listCount;
        for (std::size_t i = 0; i < count; ++i) {
            bool holds = false;
            if (place.bits) {
                holds = roaring_bitmap_contains(place.bits, songs[i]);
            } else {
                for (; at != end && *at < songs[i]; ++at) {
                }
                holds = at != end && *at == songs[i];
            }
            groups[i] = static_cast<std::uint8_t>(groups[i] | (holds ? 1u << g : 0u));
        }
    }
    auto judgeSome = [&](std::size_t first, std::size_t last, Hand &h, ParsedLines *kept) {
        char text[lineCapacity];
        CatalogueLine line;
        for (std::size_t i = first; i < last; ++i) {
            Found found{index.position(songs[i]), 0, FoundIn::titleStart};
            readSongLine(catalogue, found.position, text);
            CatalogueLine &into = kept ? kept->next() : line;
            parseCatalogueLine(text, into);
            if (!judgeLine(q, into, found, groups[i])) continue;
            if (kept) found.parsed = kept->keep();
            if (!collect(h, found, q.keep) && found.parsed >= 0) kept->unkeep();
        }
    };
    // A few are matched sooner than the other threads wake.
    if (count <= fewCandidates) {
        judgeSome(0, count, hands[0], &parsed);
        return hands[0].matched;
    }
    const std::size_t parts = (count + candidatesPerPart - 1) / candidatesPerPart;
    pool.run(static_cast<int>(parts), [&](int part, int hand) {
        const std::size_t first = static_cast<std::size_t>(part) * candidatesPerPart;
        judgeSome(first, std::min(first + candidatesPerPart, count),
                  hands[static_cast<std::size_t>(hand)], nullptr);
    });
    std::size_t matched = 0;
    for (const Hand &hand : hands)
        matched += hand.matched;
    return matched;
}

// The first keep songs rank by rank, each rank's candidates in catalogue
// order (rankSet(r) makes them, and is asked only for the ranks reached),
// each matched whole: a song goes to the rank it really takes.
template <class RankSet>
void judgeByRank(const CatalogueView &catalogue, const Compiled &q, const RoomIndex &index,
                 RankSet &&rankSet, Hand &hand, ParsedLines &parsed) {
    std::size_t kept = 0;
    char text[lineCapacity];
    for (int r = 0; r < foundInCount && kept < q.keep; ++r) {
        const Set candidates = rankSet(r);
        if (!candidates.some) continue;
        candidates.each([&](std::uint32_t song) {
            Found found{index.position(song), 0, FoundIn::titleStart};
            readSongLine(catalogue, found.position, text);
            CatalogueLine &line = parsed.next();
            parseCatalogueLine(text, line);
            if (judgeLine(q, line, found) && static_cast<int>(found.rank) == r) {
                found.parsed = parsed.keep();
                hand.byRank[r].push_back(found);
                ++kept;
            }
            return kept < q.keep;
        });
    }
}

// The songs with a number on a machine asked for.
Set onMachines(const RoomIndex &index, std::uint16_t machines) {
    if (const roaring_bitmap_t *kept = index.onMachines(machines)) return Set::borrow(kept);
    std::vector<Set> each;
    for (int m = 0; m < machineCount; ++m)
        if (machines >> m & 1u) each.push_back(Set::of(index.machine(m)));
    std::vector<const Set *> sets;
    for (const Set &set : each)
        sets.push_back(&set);
    return either(sets);
}

// The answer from the index's sets, when they narrow the query: false when
// they cannot (another rule, a text with no character to look up, a memo
// alone), and the query is scanned. The machines are left to the matching
// of each candidate, and to the count where the sets give it.
bool answerFromIndex(const CatalogueView &catalogue, const Compiled &q, const RoomQuery &query,
                     const RoomIndex &index, WorkerPool &pool, RoomAnswer &answer) {
    if (q.compared.rule != MatchRule::folded) return false;
    // What the criteria leave (exact while none is set); none: all songs.
    Set filter;
    bool filterExact = true;
    Keyed k;
    auto narrow = [&filter](Set set) { filter = filter.some ? both(filter, set) : std::move(set); };
    for (int number = 1; number < criterionCount; ++number) {
        const std::string_view text = q.compared.text[number - 1];
        if (text.empty()) continue;
        filterExact = false;
        if (number == criterionCount - 1) continue; // the memo is not indexed
        keyedOf(text, k);
        if (k.count > 0) narrow(holding(index, placeOfCriterion(number), k));
    }
    if (q.compared.numberSet) {
        filterExact = false;
        narrow(Set::of(index.number(q.compared.text[songNumberCriterion - 1])));
    }

    std::vector<Hand> hands(static_cast<std::size_t>(pool.threads()));
    ParsedLines &parsed = ParsedLines::forQuery();
    std::size_t matched = 0;
    if (q.boxCount == 0) {
        if (!filter.some && !filterExact) return false;
        if (filterExact) {
            // Every song with a number on a machine asked for, in catalogue order.
            const Set all = onMachines(index, q.machines);
            matched = all.count();
            judgeByRank(
                catalogue, q, index, [&all](int r) { return r > 0 ? Set() : Set::borrow(all); },
                hands[0], parsed);
        } else {
            matched = judgeAll(catalogue, q, index, filter, nullptr, pool, hands, parsed);
        }
        answer = assemble(catalogue, query, hands, matched, &parsed);
        return true;
    }

    // Each rank's candidates: at each place, the songs holding one of the
    // box's texts (starting the column with it, for the even ranks), each
    // made when first asked for.
    bool boxExact = true;
    std::vector<Keyed> keyed(static_cast<std::size_t>(q.boxCount));
    for (int i = 0; i < q.boxCount; ++i) {
        Keyed &each = keyed[static_cast<std::size_t>(i)];
        keyedOf(q.box[i], each);
        if (each.count == 0) return false;
        boxExact = boxExact && each.whole && each.count <= 2;
        // A pair not kept at a place is stood for by both its characters.
        for (int place = 0; place < indexPlaceCount && each.count == 2; ++place)
            boxExact =
                boxExact &&
                !index.pair(static_cast<IndexPlace>(place), each.codes[0], each.codes[1]).implied;
    }
    // Each made once, in place (the vector is never grown).
    std::vector<Set> made(keyed.size() * foundInCount);
    auto holdingAt = [&](std::size_t i, int r) -> const Set & {
        Set &set = made[i * foundInCount + static_cast<std::size_t>(r | 1)];
        if (set.some) return set;
        set = holding(index, static_cast<IndexPlace>(r / 2), keyed[i]);
        if (filter.some) set = both(set, filter);
        return set;
    };
    auto textAtRank = [&](std::size_t i, int r) -> const Set & {
        if (r % 2 == 1) return holdingAt(i, r);
        Set &set = made[i * foundInCount + static_cast<std::size_t>(r)];
        if (set.some) return set;
        // A column that starts with one character holds it.
        set = Set::of(index.start(static_cast<IndexPlace>(r / 2), keyed[i].codes[0]));
        if (keyed[i].count > 1 || filter.some) set = both(set, holdingAt(i, r));
        return set;
    };
    auto textsAtRank = [&](int r) {
        std::vector<const Set *> sets;
        for (std::size_t i = 0; i < keyed.size(); ++i)
            sets.push_back(&textAtRank(i, r));
        return either(sets);
    };
    // The songs that may hold a box's text at each place (an odd rank's
    // candidates, asked for by the count and the ranks both), each made
    // once, and at any.
    Set places[indexPlaceCount];
    auto atPlace = [&](int place) -> const Set & {
        if (!places[place].some) places[place] = textsAtRank(2 * place + 1);
        return places[place];
    };
    auto rankSet = [&](int r) { return r % 2 == 0 ? textsAtRank(r) : Set::borrow(atPlace(r / 2)); };
    auto anywhere = [&] {
        std::vector<const Set *> sets;
        for (int place = 0; place < indexPlaceCount; ++place)
            sets.push_back(&atPlace(place));
        return either(sets);
    };
    if (boxExact && filterExact) {
        // The sets are the songs: the count is theirs on the machines asked
        // for, and only the songs shown are matched whole, for their ranks.
        // The index keeps the count of one character or pair on its machines.
        long long counted = -1;
        if (keyed.size() == 1 && index.onMachines(q.machines))
            counted = index.countOnMachines(keyed[0].codes[0],
                                            keyed[0].count > 1 ? keyed[0].codes[1] : 0);
        if (counted >= 0) {
            matched = static_cast<std::size_t>(counted);
        } else {
            // One place alone may hold more than are counted exactly.
            const Set machines = onMachines(index, q.machines);
            for (int place = 0; place < indexPlaceCount; ++place)
                matched = std::max(matched, inBoth(atPlace(place), machines));
            if (matched <= exactTotalLimit) matched = inBoth(anywhere(), machines);
        }
        judgeByRank(catalogue, q, index, rankSet, hands[0], parsed);
    } else {
        const Set candidates = anywhere();
        matched = judgeAll(catalogue, q, index, candidates, places, pool, hands, parsed);
    }
    answer = assemble(catalogue, query, hands, matched, &parsed);
    return true;
}

} // namespace

RoomAnswer RoomSearch::find(const CatalogueView &catalogue, const RoomQuery &query,
                            const RoomIndex *index) {
    RoomAnswer answer;
    auto q = std::make_unique<Compiled>();
    compile(query, *q);
    if (q->nothing || q->keep == 0 || !catalogue.text || catalogue.length == 0) return answer;
    if (index && answerFromIndex(catalogue, *q, query, *index, pool_, answer)) {
        answer.byIndex = true;
        return answer;
    }
    const std::size_t pages = (catalogue.length + pageSize - 1) / pageSize;
    const std::size_t perPart = choosePagesPerPart(pages, pool_.threads(), pagesPerPart_);
    const std::size_t parts = (pages + perPart - 1) / perPart;
    std::vector<Hand> hands(static_cast<std::size_t>(pool_.threads()));
    const Compiled &compiled = *q;
    pool_.run(static_cast<int>(parts), [&](int part, int hand) {
        PartScan scan;
        scan.query = &compiled;
        scan.text = catalogue.text;
        scan.length = catalogue.length;
        scan.hand = &hands[static_cast<std::size_t>(hand)];
        scan.lines = nullptr;
        const std::size_t first = static_cast<std::size_t>(part) * perPart;
        scanPart(scan, first, std::min(first + perPart, pages), pages);
    });
    std::size_t matched = 0;
    for (const Hand &hand : hands)
        matched += hand.matched;
    return assemble(catalogue, query, hands, matched, nullptr);
}

std::vector<std::uint32_t> RoomSearch::linePositions(const CatalogueView &catalogue) {
    std::vector<std::uint32_t> lines;
    if (!catalogue.text || catalogue.length == 0) return lines;
    auto q = std::make_unique<Compiled>();
    q->needles.count = 0;
    const std::size_t pages = (catalogue.length + pageSize - 1) / pageSize;
    const std::size_t perPart = choosePagesPerPart(pages, pool_.threads(), pagesPerPart_);
    const std::size_t parts = (pages + perPart - 1) / perPart;
    std::vector<std::vector<std::uint32_t>> each(parts);
    const Compiled &compiled = *q;
    pool_.run(static_cast<int>(parts), [&](int part, int) {
        PartScan scan;
        scan.query = &compiled;
        scan.text = catalogue.text;
        scan.length = catalogue.length;
        scan.hand = nullptr;
        scan.lines = &each[static_cast<std::size_t>(part)];
        const std::size_t first = static_cast<std::size_t>(part) * perPart;
        scanPart(scan, first, std::min(first + perPart, pages), pages);
    });
    for (const std::vector<std::uint32_t> &part : each)
        lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

} // namespace td
