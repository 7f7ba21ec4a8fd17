#include "catalogue/catalogue_check.h"

#include "catalogue/byte_ranges.h"
#include "model/catalogue_format.h"
#include "platform/ems_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace tdcheck {

using tdread::ByteRange;
using tdread::CodeFault;
using tdread::FileLine;
using tdread::FinderText;
using tdread::inRanges;
using tdread::LineCode;
using tdread::machineName;
#if defined(__SSE2__)
using tdread::bitsOf;
using tdread::inRangesV;
using tdread::inRangeV;
#endif

namespace {

constexpr long headerBytes = td::catalogueHeaderSize;
constexpr long pageBytes = static_cast<long>(td::catalogueTextPage);
constexpr std::size_t lineKeep = td::lineKept;
constexpr std::size_t textKeep = td::textColumnKept;
constexpr std::size_t numberKeep = td::numberColumnKept;
constexpr std::size_t memoKeep = td::memoKept;
// The 64-bit words of a mask with a bit for each byte of the finder's line.
constexpr int markWords = static_cast<int>(tdread::finderTextSize / 64);
static_assert(tdread::finderTextSize % 64 == 0);
constexpr int columnCount = td::separatorCount + 1;

constexpr const char *textColumnNames[td::textColumnCount] = {
    "title",    "title reading 1",  "title reading 2",
    "artist",   "artist reading 1", "artist reading 2",
    "column 7", "column 8"};
static_assert(td::numberColumnCount == td::machineCount);

std::string format(const char *fmt, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

std::string hexByte(unsigned char b) {
    return format("0x%02X", b);
}

// Bytes as they can be shown on any terminal: printable ASCII as it is.
std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F)
            out += static_cast<char>(b);
        else
            out += format("\\x%02X", b);
    }
    return out;
}

constexpr ByteRange controlRanges[] = {{0x01, 0x1F}, {0x7F, 0x7F}}; // the finder shows blanks

[[maybe_unused]] constexpr bool isControl(unsigned char b) { // where there is no SSE2
    return inRanges(b, controlRanges);
}

void add(CheckPass &pass, long line, long offset, std::string reason) {
    ++pass.findings;
    pass.sink(pass.context, Finding{line, offset, std::move(reason)});
}

std::string convertedName(std::string_view name) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".csv")
        return std::string(name.substr(0, name.size() - 4)) + "-cp932.csv";
    return std::string(name) + ".cp932";
}

// The file offset of byte i of the finder's line (i < finderPlaces).
long offsetAt(const FinderText &f, long i) {
    for (std::size_t r = 0; r < f.runCount; ++r) {
        if (i < f.runs[r].count) return f.runs[r].first + i;
        i -= f.runs[r].count;
    }
    return f.lastOffset;
}

// A line the parser takes whole: it opens with a double quote and has its
// eighteen separators.
bool isSongLine(const char *text) {
    if (*text != '"') return false;
    const char *p = text;
    for (int c = 0; c < td::textColumnCount; ++c) {
        if (*p == 0) return false;
        const char *q = td::textColumnEnd(p);
        if (!q) return false;
        p = q + 1;
    }
    for (int c = 0; c < td::numberColumnCount; ++c) {
        const char *q = td::numberColumnEnd(p);
        if (!q) return false;
        p = q + 1;
    }
    return true;
}

// The line starting at offset at of bytes, as the parser would get it.
std::string lineAt(std::string_view bytes, std::size_t at) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return {};
    if (end > at && bytes[end - 1] == '\r') --end;
    return std::string(bytes.substr(at, std::min(end - at, lineKeep)));
}

void onStart(void *context, std::string_view header, std::string_view firstPage) {
    auto &pass = *static_cast<CheckPass *>(context);
    const long size = static_cast<long>(header.size());
    if (size < headerBytes) {
        add(pass, 1, 0,
            size == 0 ? std::string("the file is empty: the finder finds no songs in it")
                      : format("the file has only %ld bytes, fewer than its %ld-byte header: "
                               "the finder finds no songs in it",
                               size, headerBytes));
        return;
    }
    const bool endsInLineFeed = header.back() == '\n';
    const std::string joined = std::string(header) + std::string(firstPage.substr(0, 4096));
    // A header that ends in a line feed is skipped whole, whatever follows:
    // its verdict looks at it alone, and a bad line after it is that line's
    // own finding. Only a song line of its own is wrong in it.
    if (endsInLineFeed && !isSongLine(lineAt(joined, 0).c_str())) return;
    // Where the songs really start: the first line that is a song line.
    long real = -1;
    for (std::size_t at = 0, lines = 0; at < joined.size() && lines < 16; ++lines) {
        if (isSongLine(lineAt(joined, at).c_str())) {
            real = static_cast<long>(at);
            break;
        }
        const std::size_t lf = joined.find('\n', at);
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    std::string why;
    if (real == 0)
        why = format("the file has no header: its first line is a song line, and the finder "
                     "skips the first %ld bytes unread",
                     headerBytes);
    else if (real > 0 && real != headerBytes)
        why = format("the header is %ld bytes, not %ld: the finder skips exactly %ld bytes "
                     "and reads on from there as song lines",
                     real, headerBytes, headerBytes);
    else
        why = format("the header does not end where the first line starts: its %ldth byte "
                     "(offset %ld) is ",
                     headerBytes, headerBytes - 1) +
              hexByte(static_cast<unsigned char>(header.back())) + ", not the line feed of a line";
    add(pass, 1, 0,
        why + format("; a header is one line of %ld characters and CR LF", headerBytes - 2));
}

void codeFinding(CheckPass &pass, const FileLine &l) {
    const LineCode &c = l.code;
    if (c.fault == CodeFault::none) return;
    if (c.utf8) {
        if (pass.utf8Said) return;
        pass.utf8Said = true;
        add(pass, l.number, l.start,
            "the file is UTF-8, not Shift-JIS: the finder would show and match its Japanese "
            "text wrongly. Convert it with: iconv -f UTF-8 -t CP932 " +
                shellWord(pass.name) + " > " + shellWord(convertedName(pass.name)));
        return;
    }
    std::string what;
    switch (c.fault) {
    case CodeFault::badByte:
        what = "the byte " + hexByte(c.bytes[0]) + " is not Shift-JIS";
        break;
    case CodeFault::leadAtEnd:
        what = "the Shift-JIS lead byte " + hexByte(c.bytes[0]) +
               " ends the line without its second byte";
        break;
    case CodeFault::badTrail:
        what = "the Shift-JIS lead byte " + hexByte(c.bytes[0]) + " is followed by " +
               hexByte(c.bytes[1]) + ", which cannot be its second byte";
        break;
    case CodeFault::noCharacter:
        what = format("the code 0x%02X%02X stands for no character (the terminal shows it as a "
                      "mark for one)",
                      c.bytes[0], c.bytes[1]);
        break;
    case CodeFault::secondCode:
        what = format("the code 0x%02X%02X is a second code of a character whose usual code is "
                      "0x%04X; a criterion typed on the terminal has the usual one and never "
                      "finds this",
                      c.bytes[0], c.bytes[1], c.usualCode);
        break;
    case CodeFault::none:
        break;
    }
    if (c.faultCount > 1) what += format(" (and %ld more places in this line)", c.faultCount - 1);
    add(pass, l.number, c.faultOffset, "not Shift-JIS: " + what);
}

// Findings of one line that may come from several of its columns are said
// once, at the first, with the count of the others.
struct LineFindings {
    struct Entry {
        int cause;          // what went wrong, the same for merged entries
        long offset;        // in the file, at the first column
        std::string reason; // for the first column
        long more;          // further columns with the same cause
        const char *what;   // what the further ones are, for the count
    };
    std::vector<Entry> entries; // in the order found

    void add(int cause, long offset, std::string reason, const char *what = nullptr) {
        for (Entry &e : entries)
            if (what && e.cause == cause) {
                ++e.more;
                return;
            }
        entries.push_back(Entry{cause, offset, std::move(reason), 0, what});
    }
};

enum Cause { notQuoted, loneQuote, swallows, textCut, notDigits, numberLong, memoCut, tooFew };

// Made once: a catalogue with many findings names a column in each. The
// machines' names only when a number is named, for they are converted by
// iconv, whose tables take 190 KB.
const std::string &columnName(int column) {
    if (column < td::textColumnCount) {
        static const auto texts = [] {
            std::array<std::string, td::textColumnCount> n;
            for (int c = 0; c < td::textColumnCount; ++c)
                n[static_cast<std::size_t>(c)] =
                    format("text column %d (%s)", c + 1, textColumnNames[c]);
            return n;
        }();
        return texts[static_cast<std::size_t>(column)];
    }
    if (column < td::separatorCount) {
        static const auto numbers = [] {
            std::array<std::string, td::numberColumnCount> n;
            for (int i = 0; i < td::numberColumnCount; ++i)
                n[static_cast<std::size_t>(i)] = format(
                    "the number for %s (column %d)", machineName(i), td::textColumnCount + i + 1);
            return n;
        }();
        return numbers[static_cast<std::size_t>(column - td::textColumnCount)];
    }
    static const std::string memo = "the memo";
    return memo;
}

// Where the column rules look, for the whole of a line's text at once: bit i
// of a mask stands for text byte i. The walk below then finds each column's
// end with a bit scan; it gives the ends textColumnEnd and numberColumnEnd
// give (the comparison with the real search in the tests holds them to it).
// Two last words of 0 let a 64-bit window start anywhere in the text and
// just past it.
using Mask = std::uint64_t[markWords + 2];
struct ColumnMarks {
    Mask commas;      // commas: where a number column ends
    Mask ends;        // commas right after a double quote: where a text column ends
    Mask commaQuotes; // commas right before a double quote
    Mask notNumber;   // bytes that are no digit, hyphen or comma
    Mask controls;    // control bytes, which the finder shows as blanks
};

// text is read in whole 64-byte words, up to finderTextSize bytes.
[[gnu::always_inline]] inline ColumnMarks columnMarks(const char *text, std::size_t length) {
    static_assert(tdread::finderTextSize == std::size_t{64} * markWords);
    Mask quotes;
    ColumnMarks m;
    for (int w = 0; w < markWords + 2; ++w) {
        const std::size_t from = 64 * static_cast<std::size_t>(w);
        std::uint64_t c = 0, q = 0, o = 0, k0 = 0;
        if (from < length) {
#if defined(__SSE2__)
            for (int k = 0; k < 4; ++k) {
                const __m128i x = _mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(text + from + std::ptrdiff_t{16} * k));
                const unsigned number =
                    bitsOf(_mm_or_si128(inRangeV(x, ',', '-'), inRangeV(x, '0', '9')));
                c |= static_cast<std::uint64_t>(bitsOf(_mm_cmpeq_epi8(x, _mm_set1_epi8(','))))
                     << (16 * k);
                q |= static_cast<std::uint64_t>(bitsOf(_mm_cmpeq_epi8(x, _mm_set1_epi8('"'))))
                     << (16 * k);
                o |= static_cast<std::uint64_t>(~number & 0xFFFF) << (16 * k);
                k0 |= static_cast<std::uint64_t>(bitsOf(inRangesV(x, controlRanges))) << (16 * k);
            }
#else
            for (int i = 0; i < 64; ++i) {
                const char b = text[from + i];
                c |= static_cast<std::uint64_t>(b == ',') << i;
                q |= static_cast<std::uint64_t>(b == '"') << i;
                o |= static_cast<std::uint64_t>(!(b == ',' || b == '-' || (b >= '0' && b <= '9')))
                     << i;
                k0 |= static_cast<std::uint64_t>(isControl(static_cast<unsigned char>(b))) << i;
            }
#endif
            // Nothing past the text's end.
            const std::uint64_t keep = length - from >= 64 ? ~0ull : (1ull << (length - from)) - 1;
            c &= keep;
            q &= keep;
            o &= keep;
            k0 &= keep;
        }
        m.commas[w] = c;
        quotes[w] = q;
        m.notNumber[w] = o;
        m.controls[w] = k0;
    }
    for (int w = 0; w < markWords; ++w) {
        const std::uint64_t quoteBefore = quotes[w] << 1 | (w > 0 ? quotes[w - 1] >> 63 : 0);
        const std::uint64_t quoteAfter = quotes[w] >> 1 | quotes[w + 1] << 63;
        m.ends[w] = m.commas[w] & quoteBefore;
        m.commaQuotes[w] = m.commas[w] & quoteAfter;
    }
    m.ends[markWords] = m.commaQuotes[markWords] = 0;
    m.ends[markWords + 1] = m.commaQuotes[markWords + 1] = 0;
    return m;
}

// The first set bit at position from or later, or -1.
int nextMark(const Mask &words, long from) {
    if (from >= 64L * markWords) return -1;
    int w = static_cast<int>(from >> 6);
    std::uint64_t m = words[w] & (~0ull << (from & 63));
    while (!m) {
        if (++w == markWords) return -1;
        m = words[w];
    }
    return 64 * w + __builtin_ctzll(m);
}

// The 64 bits of a mask from position from on (from <= 64 * markWords); beyond
// the text they are 0.
std::uint64_t window(const Mask &words, long from) {
    const auto w = static_cast<std::size_t>(from >> 6);
    const unsigned shift = static_cast<unsigned>(from & 63);
    return words[w] >> shift | (words[w + 1] << 1) << (63 - shift);
}

// Bit i set where bits i to i + length - 1 of bits are all set.
std::uint64_t runsOf(std::uint64_t bits, int length) {
    int have = 1; // bit i now stands for a run of have bits from i
    for (; 2 * have <= length; have *= 2)
        bits &= bits >> have;
    return length > have ? bits & bits >> (length - have) : bits;
}

// The common case, quickly: a line without control bytes that the walk
// below would find nothing in. In such a line the text columns end at the
// first eight commas after a double quote, and the numbers at the ten commas
// after those; every column is shorter than 64 bytes. The walk holds 64-bit
// windows of the masks from where it stands, moves them on by shifts, and
// reads them again only when the next end lies beyond them: no column waits
// on a load. Numbers that lie within one window are judged all at once.
// starts gets the text offsets of the text columns and of the first number
// and the memo.
bool cleanColumns(const FinderText &f, const ColumnMarks &m, int starts[columnCount]) {
    const char *const t = f.text;
    const long n = static_cast<long>(f.textLength);
    long p = 0;
    bool clean = true;
    // Bit i: text byte p + 1 + i.
    std::uint64_t ends = window(m.ends, 1), commaQuotes = window(m.commaQuotes, 1);
    for (int c = 0; c < td::textColumnCount; ++c) {
        if (!ends) {
            ends = window(m.ends, p + 1);
            commaQuotes = window(m.commaQuotes, p + 1);
            if (!ends) return false;
        }
        const int toEnd = __builtin_ctzll(ends);
        const long length = toEnd + 1; // quotes included
        // No comma and double quote inside, short of the closing quote: the
        // length - 3 bytes after the opening quote (none in a short column).
        const std::uint64_t inside = ~0ull >> (63 - toEnd) >> 3;
        clean &= (length >= 2) & (length <= static_cast<long>(textKeep)) & (t[p] == '"') &
                 !(commaQuotes & inside);
        starts[c] = static_cast<int>(p);
        p += length + 1;
        ends = ends >> toEnd >> 2;
        commaQuotes = commaQuotes >> toEnd >> 2;
    }
    if (!clean || p >= n) return false;
    starts[td::textColumnCount] = static_cast<int>(p);
    // Bit i: text byte p + i.
    std::uint64_t commas = window(m.commas, p), notNumber = window(m.notNumber, p);
    std::uint64_t last = commas; // its lowest bit: the tenth comma
    for (int i = 1; i < td::numberColumnCount; ++i)
        last &= last - 1;
    if (last) {
        // Digits and hyphens up to the tenth comma, never more than
        // numberKeep of them between two commas.
        const int length = __builtin_ctzll(last);
        const std::uint64_t numbers = (1ull << length) - 1;
        clean =
            !(notNumber & numbers) && !runsOf(~commas & numbers, static_cast<int>(numberKeep) + 1);
        p += length + 1;
        starts[td::separatorCount] = static_cast<int>(p);
        return clean && n - p <= static_cast<long>(memoKeep);
    }
    for (int i = 0; i < td::numberColumnCount; ++i) {
        if (!commas) {
            commas = window(m.commas, p);
            notNumber = window(m.notNumber, p);
            if (!commas) return false;
        }
        const int length = __builtin_ctzll(commas);
        clean &= (length <= static_cast<int>(numberKeep)) & !(notNumber & ((1ull << length) - 1));
        p += length + 1;
        commas = commas >> length >> 1;
        notNumber = notNumber >> length >> 1;
    }
    starts[td::separatorCount] = static_cast<int>(p);
    return clean && n - p <= static_cast<long>(memoKeep);
}

// Cuts the finder's text into its columns as the parser does, by the
// line's marks; returns whether the parser takes the line as a song.
// starts gets the text offset of each column found.
bool checkColumns(const FinderText &f, const ColumnMarks &marks, bool cut, LineFindings &out,
                  int starts[columnCount], int &found) {
    const char *const t = f.text;
    const char *const end = t + f.textLength;
    const char *p = t;
    auto at = [&](const char *q) { return offsetAt(f, q - t); };
    const long lineStart = offsetAt(f, 0);
    int separators = 0;
    bool aligned = true;
    found = 0;
    auto few = [&](const std::string &why) {
        out.add(tooFew, lineStart,
                format("the finder drops the line: it has only %d of its %d columns%s",
                       separators + 1, columnCount,
                       cut ? format(" in the %zu bytes the finder keeps", lineKeep).c_str() : "") +
                    why + format(" (%d of %d separators)", separators, td::separatorCount));
        return false;
    };
    for (int c = 0; c < td::textColumnCount; ++c) {
        auto column = [c]() -> const std::string & { return columnName(c); };
        if (*p == 0) return few("");
        starts[found++] = static_cast<int>(p - t);
        const int e = nextMark(marks.ends, p - t + 1);
        const char *q = e < 0 ? nullptr : t + e;
        if (!q) {
            if (aligned && *p != '"')
                out.add(notQuoted, at(p), column() + " does not start with a double quote");
            return few(aligned
                           ? "; " + column() + " has no double quote followed by a comma after it"
                           : "");
        }
        const std::size_t length = static_cast<std::size_t>(q - p);
        if (aligned) {
            // ," inside a column, short of its closing quote, is where the
            // next column was meant to start.
            const std::string_view inside(p + 1, length >= 2 ? length - 2 : 0);
            const int commaQuote = nextMark(marks.commaQuotes, p - t + 1);
            const bool swallowing =
                commaQuote >= 0 &&
                commaQuote + 1 < static_cast<int>(inside.data() - t + inside.size());
            if (*p != '"') {
                out.add(notQuoted, at(p),
                        column() + " does not start with a double quote" +
                            (swallowing ? ", so it runs on to a later double quote and comma "
                                          "and swallows the next column"
                                        : ""));
            } else if (length == 1) {
                out.add(loneQuote, at(p),
                        column() + " is a lone double quote (an empty column is written \"\")");
            } else if (swallowing) {
                out.add(swallows, at(p),
                        column() + ": its closing double quote is not followed by a comma, so it "
                                   "runs on and swallows the next column");
            }
            if (swallowing) aligned = false;
            if (aligned && length > textKeep) {
                // The commonest finding of all, put together without a
                // format read each time.
                static const std::string quotedCut =
                    format(" bytes between its quotes, more than %zu: the finder keeps only its "
                           "first %zu bytes, opening quote included",
                           textKeep - 2, textKeep);
                static const std::string bareCut =
                    format(" bytes, more than %zu: the finder keeps only its first %zu", textKeep,
                           textKeep);
                out.add(textCut, at(p),
                        column() + " has " + std::to_string(*p == '"' ? length - 2 : length) +
                            (*p == '"' ? quotedCut : bareCut),
                        "text columns");
            }
        }
        ++separators;
        p = q + 1;
    }
    for (int i = 0; i < td::numberColumnCount; ++i) {
        starts[found++] = static_cast<int>(p - t);
        const int e = p < end ? nextMark(marks.commas, p - t) : -1;
        const char *q = e < 0 ? nullptr : t + e;
        if (!q) return few("");
        const std::string_view value(p, static_cast<std::size_t>(q - p));
        if (aligned) {
            auto column = [i]() -> const std::string & {
                return columnName(td::textColumnCount + i);
            };
            if (!std::all_of(value.begin(), value.end(),
                             [](char d) { return (d >= '0' && d <= '9') || d == '-'; }))
                out.add(notDigits, at(p),
                        column() + " is not digits and hyphens: \"" + shown(value) + "\"",
                        "numbers");
            if (value.size() > numberKeep)
                out.add(
                    numberLong, at(p),
                    column() +
                        format(" has %zu bytes, more than %zu: the finder takes it as no number",
                               value.size(), numberKeep),
                    "numbers");
        }
        ++separators;
        p = q + 1;
    }
    starts[found++] = static_cast<int>(p - t);
    const auto memo = static_cast<std::size_t>(end - p);
    if (aligned && memo > memoKeep)
        out.add(memoCut, at(p),
                format("the memo has %zu bytes, more than %zu: the finder keeps only its first %zu",
                       memo, memoKeep, memoKeep));
    return true;
}

// What a room owner is told of a song the finder reads: one it never lists,
// and one listed twice. starts holds the text offsets of its title, readings
// and artist columns, its first number and its memo.
void note(CheckPass &pass, long line, long offset, std::string reason) {
    if (pass.songSink) pass.songSink(pass.context, Finding{line, offset, std::move(reason)});
}

void songFindings(CheckPass &pass, const FileLine &l, const int starts[columnCount],
                  bool contiguous) {
    const std::string_view text(l.finder->text, l.finder->textLength);
    const auto columns = [&](int first, int end) {
        return text.substr(static_cast<std::size_t>(starts[first]),
                           static_cast<std::size_t>(starts[end] - 1 - starts[first]));
    };
    const std::string_view numbers = columns(td::textColumnCount, td::separatorCount);
    if (numbers.size() == td::numberColumnCount - 1) { // only the commas between them
        ++pass.noNumber;
        note(pass, l.number, l.start,
             "a song with no number on any karaoke system: the finder never lists it; add its "
             "number (columns 9 to 18)");
    }
    constexpr int title = 0, artist = 3;
    // A line of the finder's has the bytes the padded hash reads in its text
    // but for the longest lines.
    const bool padded =
        text.size() + 16 <= sizeof l.finder->text &&
        static_cast<std::size_t>(starts[td::textColumnCount]) + 64 <= sizeof l.finder->text;
    const std::string_view titleColumn = columns(title, title + 1),
                           artistColumn = columns(artist, artist + 1);
    // A line the finder takes from other bytes than its own is a finding
    // already; its song could not be read again to be held to another.
    if (!contiguous) return;
    const std::uint64_t songKey = pass.songKey ? pass.songKey(titleColumn, artistColumn, numbers)
                                  : padded
                                      ? tdseen::songKeyPadded(titleColumn, artistColumn, numbers)
                                      : tdseen::songKey(titleColumn, artistColumn, numbers);
    // Kept and told at the end: a table looked up at every line cost the
    // checker half its time again.
    if (l.start > INT32_MAX) return; // past any catalogue the finder loads
    SongKeys &keys = pass.songKeys;
    if (!keys.room) {
        constexpr long shortestSong = 2 * td::textColumnCount + td::separatorCount + 2;
        keys.start(
            static_cast<std::size_t>(std::min<long>(pass.read.fileSize, INT32_MAX) / shortestSong) +
            1);
    }
    keys.keep(songKey, static_cast<std::uint32_t>(l.number), static_cast<std::uint32_t>(l.start));
}

void onLine(void *context, const FileLine &l) {
    auto &pass = *static_cast<CheckPass *>(context);
    codeFinding(pass, l);
    if (l.lineFeed < 0) {
        add(pass, l.number, l.start,
            format("%ld bytes after the last line feed: the finder never reads them",
                   pass.read.dataEnd - l.start));
        return;
    }
    if (l.pageZero >= 0) {
        const long pageStart = headerBytes + (l.pageZero - headerBytes) / pageBytes * pageBytes;
        const long end = std::min(pageStart + pageBytes, pass.read.dataEnd);
        add(pass, l.number, l.pageZero,
            format("a zero byte: the finder ignores the rest of its %ld-byte page (offsets %ld "
                   "to %ld) and %s",
                   pageBytes, l.pageZero, end - 1,
                   l.zeroOnLastPage ? "drops the line"
                                    : "joins the text before it to the next page's first line"));
    }
    if (!l.finder) {
        if (l.pageZero >= 0) return;
        if (l.hiddenBy >= 0)
            add(pass, l.number, l.start,
                format("not read: it lies after the zero byte at offset %ld, in the part of its "
                       "page the finder ignores",
                       l.hiddenBy));
        else
            add(pass, l.number, l.lineFeed, "no CR before the line feed (an empty line)");
        return;
    }
    const FinderText &f = *l.finder;
    const bool contiguous =
        f.contiguous && f.firstOffset == l.start && f.length == l.lineFeed - l.start;
    if (!contiguous && l.pageZero < 0)
        add(pass, l.number, l.start,
            format("read wrongly: because of the zero byte at offset %ld the finder takes other "
                   "bytes than this line's as one line with it",
                   l.lastZero));
    const bool hasCr = f.lastByte == '\r';
    if (!hasCr)
        add(pass, l.number, l.lineFeed,
            "no CR before the line feed: the finder drops the line's last byte (" +
                hexByte(f.lastByte) + ") as if it were the CR");
    const bool doubleCr = hasCr && f.length >= 2 && f.byteBefore == '\r';
    if (doubleCr)
        add(pass, l.number, f.byteBeforeOffset,
            "a CR before the CR LF (CR CR LF): the finder keeps that CR as the line's last byte");
    const long length = f.length - (hasCr ? 1 : 0);
    const bool cut = length > static_cast<long>(lineKeep);
    if (cut)
        add(pass, l.number, offsetAt(f, static_cast<long>(lineKeep)),
            format("the line has %ld bytes, more than %zu: the finder reads only its first %zu",
                   length, lineKeep, lineKeep));

    LineFindings found;
    int starts[columnCount];
    int columns = 0;
    const ColumnMarks marks = columnMarks(f.text, f.textLength);
    std::uint64_t anyControl = 0;
    for (const std::uint64_t c : marks.controls)
        anyControl |= c;
    // A line with a control byte is walked, for the columns they lie in.
    const bool song =
        (!cut && pass.read.shortcuts && !anyControl && cleanColumns(f, marks, starts)) ||
        checkColumns(f, marks, cut, found, starts, columns);
    if (song) ++pass.songs;
    // Control bytes, where the finder shows blanks.
    std::size_t end = f.textLength;
    if (doubleCr)
        while (end > 0 && f.text[end - 1] == '\r')
            --end;
    long controls = 0;
    for (int w = 0; anyControl && w < markWords; ++w) {
        const std::size_t from = 64 * static_cast<std::size_t>(w);
        const std::uint64_t keep = end >= from + 64 ? ~0ull
                                   : end <= from    ? 0
                                                    : (1ull << (end - from)) - 1;
        for (std::uint64_t c = marks.controls[w] & keep; c; c &= c - 1)
            ++controls;
    }
    const long firstControl = controls ? nextMark(marks.controls, 0) : -1;
    for (auto &e : found.entries) {
        add(pass, l.number, e.offset,
            e.more ? e.reason + format(" (and %ld more %s in this line)", e.more, e.what)
                   : std::move(e.reason));
    }
    if (controls > 0) {
        int column = 0;
        while (column + 1 < columns && starts[column + 1] <= firstControl)
            ++column;
        std::string why =
            "a control character in " + columnName(column) + ", which the finder shows as a blank";
        if (controls > 1) why += format("; %ld more in this line", controls - 1);
        why += " (the byte " + hexByte(static_cast<unsigned char>(f.text[firstControl])) + ")";
        add(pass, l.number, offsetAt(f, firstControl), why);
    }
    if (song && pass.songSink) songFindings(pass, l, starts, contiguous);
}

void collect(void *context, const Finding &finding) {
    static_cast<std::vector<Finding> *>(context)->push_back(finding);
}

void ignore(void *, const Finding &) {}

// Bytes of a whole file in memory, read again.
bool readHeld(void *context, long offset, std::size_t length, std::string &out) {
    const std::string_view file = *static_cast<const std::string_view *>(context);
    if (offset < 0 || static_cast<std::size_t>(offset) >= file.size()) return false;
    out = file.substr(static_cast<std::size_t>(offset), length);
    return true;
}

} // namespace

void SongKeys::start(std::size_t most) {
    // An entry that only moves a part's line on comes before a song of
    // that part (but for one a 2^28 lines of a part's distance), and every
    // part's last run may be short of full.
    constexpr std::size_t parts = std::size_t{1} << partBits;
    const std::size_t entries = 2 * most + parts * ((std::size_t{1} << (31 - keptBits)) + 1);
    const std::size_t runs = entries / runEntries + parts + 1;
    constexpr std::size_t page = 4096;
    roomBytes = (runs * runBytes + sizeof(std::uint64_t) + page - 1) / page * page;
    void *at = ::mmap(nullptr, roomBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) {
        roomBytes = 0;
        throw std::bad_alloc();
    }
    room = static_cast<unsigned char *>(at);
    runsUsed = 0;
    songs = 0;
    places.assign(parts, Place{});
    // Room for every mark at once, taken by the page as marks fill it: a
    // vector doubled left its old rooms in the heap.
    marks.clear();
    marks.reserve(most / markEvery + 1);
}

std::uint32_t SongKeys::skip(Place &place, std::uint32_t gap) {
    constexpr std::uint32_t most = (1u << keptBits) - 1;
    while (gap >> gapBits) {
        const std::uint32_t by = std::min(gap - 1, most);
        put(place, std::uint64_t{by} << gapBits);
        gap -= by;
    }
    return gap;
}

void SongKeys::newRun(Place &place) {
    const std::uint32_t run = runsUsed++;
    unsigned char *const at = room + std::size_t{run} * runBytes;
    if (place.next)
        std::memcpy(place.runEnd - runBytes, &run, linkBytes);
    else
        place.firstRun = run;
    place.next = at + linkBytes;
    place.runEnd = at + runBytes;
}

void SongKeys::release() {
    if (room) ::munmap(room, roomBytes);
    room = nullptr;
    roomBytes = 0;
    runsUsed = 0;
    songs = 0;
    places = {};
    marks = {};
}

void checkStart(CheckPass &pass, std::string_view name, long fileSize,
                void (*sink)(void *context, const Finding &finding), void *context) {
    pass.read.context = &pass;
    pass.read.onStart = onStart;
    pass.read.onLine = onLine;
    pass.read.fileSize = fileSize;
    pass.name = name;
    pass.context = context;
    pass.sink = sink;
    pass.findings = 0;
    pass.songs = 0;
    pass.utf8Said = false;
    pass.songSink = nullptr;
    pass.noNumber = 0;
    pass.duplicates = 0;
    pass.songKeys.release();
    pass.readBack = nullptr;
    pass.readContext = nullptr;
    pass.songKey = nullptr;
}

// A kept song's line read again, found by the line feeds after the mark
// before it: its offset (-1 when the file cannot be read) and the finder's
// text of it, its bytes before the line feed but the last (the CR the
// finder drops), at most lineKept. One read of 8 KB mostly holds the mark's
// line, the line and the lines between.
struct LineAgain {
    long offset;      // the line's offset in the file
    std::string text; // the finder's text of it
};
LineAgain lineAgain(const CheckPass &pass, std::uint32_t line) {
    const auto &marks = pass.songKeys.marks;
    const auto mark =
        std::upper_bound(marks.begin(), marks.end(), line,
                         [](std::uint32_t l, const SongKeys::Mark &m) { return l < m.line; }) -
        1;
    long at = mark->offset;                      // the file offset of bytes[0]
    std::uint32_t lineFeeds = line - mark->line; // still to pass
    std::size_t from = 0;                        // where the line starts in bytes, once passed
    std::string bytes;
    for (;;) {
        constexpr std::size_t chunk = 8192;
        if (!pass.readBack || !pass.readBack(pass.readContext, at, chunk, bytes) || bytes.empty())
            return {-1, {}};
        for (from = 0; lineFeeds > 0; --lineFeeds) {
            const std::size_t lf = bytes.find('\n', from);
            if (lf == std::string::npos) break;
            from = lf + 1;
        }
        if (lineFeeds == 0 &&
            (bytes.size() - from > lineKeep || bytes.find('\n', from) != std::string::npos))
            break;
        // The file ends before the line does: it changed since it was
        // read, and reading on from the same place would never end.
        if (bytes.size() < chunk) return {-1, {}};
        // Read on from the line's start, or past the bytes in hand.
        at += static_cast<long>(lineFeeds == 0 ? from : bytes.size());
    }
    const std::size_t lf = bytes.find('\n', from);
    const std::size_t length = lf != std::string::npos && lf - from <= lineKeep
                                   ? (lf > from ? lf - from - 1 : 0)
                                   : lineKeep;
    return {at + static_cast<long>(from), bytes.substr(from, length)};
}

// Whether two lines hold the same song, by their bytes.
bool sameSong(const LineAgain &one, const LineAgain &other) {
    if (one.offset < 0 || other.offset < 0) return false;
    std::string_view x[3], y[3];
    return tdseen::songParts(one.text.c_str(), x[0], x[1], x[2]) &&
           tdseen::songParts(other.text.c_str(), y[0], y[1], y[2]) && std::equal(x, x + 3, y);
}

void checkFinish(CheckPass &pass) {
    struct Twice {
        std::uint32_t later; // the later song's line
        std::uint32_t first; // the earlier's, the same song
        long laterOffset;    // the later's line's offset
    };
    std::vector<Twice> twice;
    // One part's songs, in file order.
    struct Song {
        std::uint32_t bits; // its key's bits kept
        std::uint32_t line; // its line
    };
    std::vector<Song> songs;
    std::vector<std::uint32_t> slots; // 1 + the place in songs of each song kept, 0 for none
    const SongKeys &all = pass.songKeys;
    constexpr std::uint64_t gapMask = (1u << SongKeys::gapBits) - 1;
    for (const SongKeys::Place &place : all.places) {
        if (!place.next) continue;
        songs.clear();
        std::uint32_t line = 0;
        for (std::uint32_t run = place.firstRun;;) {
            const unsigned char *const start = all.room + std::size_t{run} * SongKeys::runBytes;
            const bool last = start + SongKeys::runBytes == place.runEnd;
            const unsigned char *const end = last ? place.next : start + SongKeys::runBytes;
            std::uint32_t next = 0;
            std::memcpy(&next, start, SongKeys::linkBytes);
            if (!last)
                for (std::size_t b = 0; b < SongKeys::runBytes; b += 64)
                    __builtin_prefetch(all.room + std::size_t{next} * SongKeys::runBytes + b);
            for (const unsigned char *at = start + SongKeys::linkBytes; at < end;
                 at += SongKeys::entryBytes) {
                // A word read whole and cut to the entry: the room has 8
                // bytes to spare after its last.
                std::uint64_t entry;
                std::memcpy(&entry, at, sizeof entry);
                entry &= (std::uint64_t{1} << (8 * SongKeys::entryBytes)) - 1;
                const auto upper = static_cast<std::uint32_t>(entry >> SongKeys::gapBits);
                if (const auto gap = static_cast<std::uint32_t>(entry & gapMask); gap == 0) {
                    line += upper;
                } else {
                    line += gap;
                    songs.push_back(Song{upper, line});
                }
            }
            if (last) break;
            run = next;
        }
        std::size_t size = 16;
        while (size < 2 * songs.size())
            size *= 2;
        slots.assign(size, 0);
        for (std::size_t i = 0; i < songs.size(); ++i)
            for (std::size_t at = songs[i].bits & (size - 1);; at = (at + 1) & (size - 1)) {
                if (slots[at] == 0) {
                    slots[at] = static_cast<std::uint32_t>(i + 1);
                    break;
                }
                const Song &first = songs[slots[at] - 1];
                // 36 bits meet for about one pair of different songs in
                // 300,000: their lines decide.
                if (first.bits != songs[i].bits) continue;
                const LineAgain later = lineAgain(pass, songs[i].line);
                if (sameSong(lineAgain(pass, first.line), later)) {
                    twice.push_back(Twice{songs[i].line, first.line, later.offset});
                    break;
                }
            }
    }
    pass.songKeys.release();
    std::sort(twice.begin(), twice.end(),
              [](const Twice &a, const Twice &b) { return a.later < b.later; });
    for (const Twice &t : twice) {
        ++pass.duplicates;
        note(pass, t.later, t.laterOffset,
             "the same song as line " + std::to_string(t.first) +
                 " (the same title, artist and numbers): the finder lists it twice");
    }
}

void checkSize(CheckPass &pass) {
    const long size = pass.read.fileSize;
    if (size < headerBytes) return;
    const long pages = static_cast<long>(td::cataloguePagesFor(size));
    if (!td::catalogueSizeLoads(size)) {
        add(pass, 1, 0,
            format("the file has %ld bytes: the finder would need %ld pages of %ld bytes for "
                   "it, more than the %ld it can use, and refuses to load it",
                   size, pages, pageBytes, static_cast<long>(td::catalogueMaxPages)));
    } else if (platform::emsDefaultPages < td::catalogueMaxPages &&
               pages > platform::emsDefaultPages) {
        add(pass, 1, 0,
            format("the file needs %ld pages of expanded memory, more than the %ld the stand-in "
                   "offers by default: start the finder with TUNEDECK_EMS=%ld",
                   pages, static_cast<long>(platform::emsDefaultPages), pages));
    }
}

std::vector<Finding> checkCatalogue(std::string_view file, std::string_view name, bool shortcuts) {
    std::vector<Finding> findings;
    CheckPass pass;
    checkStart(pass, name, static_cast<long>(file.size()), collect, &findings);
    pass.read.shortcuts = shortcuts;
    checkSize(pass);
    tdread::readBytes(pass.read, file);
    return findings;
}

std::vector<Finding> songNotes(std::string_view file,
                               std::uint64_t (*songKey)(std::string_view, std::string_view,
                                                        std::string_view)) {
    std::vector<Finding> notes;
    CheckPass pass;
    checkStart(pass, "", static_cast<long>(file.size()), ignore, &notes);
    pass.songSink = collect;
    pass.readBack = readHeld;
    pass.readContext = &file;
    pass.songKey = songKey;
    tdread::readBytes(pass.read, file);
    checkFinish(pass);
    return notes;
}

long songCount(std::string_view file) {
    CheckPass pass;
    checkStart(pass, "", static_cast<long>(file.size()), ignore, nullptr);
    tdread::readBytes(pass.read, file);
    return pass.songs;
}

std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/-+", c);
    });
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace tdcheck
