/*
 * Runs the finder's way of reading a catalogue next to a plain line-by-line walk and reports where
 * the two part. finderLines rebuilds the lines the finder gets, and Checker::run indexes them by
 * the offset of their line feed. It then walks the file from the end of the header, testing each
 * line's encoding and handing it to checkLine with its matching record, or with null if there is
 * none. checkLine explains zero bytes, a lost CR and cut lines, then checkColumns follows the
 * column ends within the text that is left. Findings are collected in one vector, which
 * checkCatalogue moves out to the caller.
 */
#include "tools/catalogue_check.h"

#include "model/catalogue_format.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/codeset.h"
#include "search/scanner.h"
#include "store/loader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <unordered_map>

namespace tdcheck {

namespace {

// Offsets are long throughout this code, so sums such as offset - headerBytes stay signed and need
// no casts.
constexpr long headerBytes = td::catalogueHeaderSize;
constexpr long pageBytes = static_cast<long>(td::catalogueTextPage);
constexpr std::size_t lineKeep = td::lineKept;
constexpr std::size_t textKeep = td::textColumnKept;
constexpr std::size_t numberKeep = td::numberColumnKept;
constexpr std::size_t memoKeep = td::memoKept;

constexpr const char *textColumnNames[td::textColumnCount] = {
    "title",    "title reading 1",  "title reading 2",
    "artist",   "artist reading 1", "artist reading 2",
    "column 7", "column 8"};
// checkColumns passes the index of a number column straight to machineName, so the two counts must
// be equal or a column would get no name.
static_assert(td::numberColumnCount == td::machineCount);

// The finder's machine names, in UTF-8 for the report.
std::string utf8FromSjis(std::string_view sjis) {
    // A failure at any step gives back the Shift-JIS bytes unchanged. That includes a name whose
    // UTF-8 form is longer than the 64-byte buffer, because iconv then reports an error.
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(sjis);
    char utf8[64];
    char *in = const_cast<char *>(sjis.data());
    std::size_t inLeft = sjis.size();
    char *out = utf8;
    std::size_t outLeft = sizeof utf8;
    const bool converted =
        ::iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    return converted ? std::string(utf8, out) : std::string(sjis);
}
const char *machineName(int machine) {
    // Converted once, at the first call. The array is static, so the pointers handed out stay
    // valid for the rest of the program.
    static const auto names = [] {
        std::array<std::string, td::machineCount> n;
        for (int i = 0; i < td::machineCount; ++i)
            n[static_cast<std::size_t>(i)] = utf8FromSjis(td::texts::machineNames[i]);
        return n;
    }();
    return names[static_cast<std::size_t>(machine)].c_str();
}

std::string format(const char *fmt, auto... args) {
    // snprintf cuts the result at 511 bytes, so text of open length, such as a column's value or a
    // file name, is joined on with + outside this function.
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
        // A byte outside this range becomes an escape: 0x83 is written as \x83, which also keeps
        // control bytes from acting on the terminal.
        if (b >= 0x20 && b < 0x7F)
            out += static_cast<char>(b);
        else
            out += format("\\x%02X", b);
    }
    return out;
}

using platform::isSjisLead;
using platform::isSjisTrail;
// One-byte characters: ASCII with its control codes, and the half-width katakana at 0xA1 to 0xDF.
bool isSingle(unsigned char b) {
    return b <= 0x7F || (b >= 0xA1 && b <= 0xDF);
}

// Index of the first byte that does not start a valid Shift-JIS character,
// or npos; count gets the number of such places.
std::size_t firstNotShiftJis(std::string_view bytes, std::size_t &count) {
    std::size_t first = std::string_view::npos;
    count = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (isSingle(b)) {
            ++i;
        } else if (isSjisLead(b) && i + 1 < bytes.size() &&
                   isSjisTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            i += 2;
        } else {
            // Moves on by a single byte after a bad one, so a lead byte with a wrong second byte
            // costs one place and the second byte is judged afresh. For 0x83 0x0D the count is 1,
            // as 0x0D then passes as a single.
            if (count++ == 0) first = i;
            ++i;
        }
    }
    return first;
}

// Valid UTF-8 holding at least one character beyond ASCII.
bool isUtf8WithMultibyte(std::string_view bytes) {
    bool multibyte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // These narrower second-byte ranges shut out overlong forms (after 0xE0 and 0xF0),
            // surrogates (after 0xED) and values above U+10FFFF (after 0xF4).
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A character cut off by the end of the bytes makes the whole text invalid, so bytes[i +
        // k] below stays in range.
        if (i + length > bytes.size()) return false;
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        multibyte = true;
        i += length;
    }
    return multibyte;
}

// Quotes a word for a POSIX shell so that the printed iconv command can be pasted. Plain words
// stay bare and an empty one becomes ''.
std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/-+", c);
    });
    if (plain) return std::string(word);
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote
    // added and the string opened again: it's becomes 'it'\''s'.
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string convertedName(std::string_view name) {
    // songs.csv gives songs-cp932.csv and songs.txt gives songs.txt.cp932. The result differs from
    // name, so the redirection in the advice does not empty the file iconv is reading.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".csv")
        return std::string(name.substr(0, name.size() - 4)) + "-cp932.csv";
    return std::string(name) + ".cp932";
}

long wholeLength(const FinderLine &line) {
    long n = 0;
    for (const auto &run : line.whole)
        n += run.second;
    return n;
}

// The file offset of byte i of the line as the finder took it.
long offsetAt(const FinderLine &line, long i) {
    // With runs (16490, 10) and (16524, 20), byte 12 is past the first run, leaving 2, and so lies
    // at 16526.
    for (const auto &run : line.whole) {
        if (i < run.second) return run.first + i;
        i -= run.second;
    }
    // An index at or past the end gives the offset just after the last run. whole must not be
    // empty, which finderLines ensures by leaving out lines without bytes.
    const auto &last = line.whole.back();
    return last.first + last.second;
}

// A line cut by the page boundary is one run of bytes again.
void addRun(std::vector<std::pair<long, long>> &runs, long first, long count) {
    // Pages meet at 140 + 16384 = 16524, so (16500, 24) followed by (16524, 6) becomes (16500,
    // 30). Runs stay separate only where bytes were skipped between them, and checkLine relies on
    // that to recognise an unbroken line.
    if (!runs.empty() && runs.back().first + runs.back().second == first)
        runs.back().second += count;
    else
        runs.push_back({first, count});
}

struct Checker {
    std::string_view file;
    std::vector<Finding> findings;

    void add(long line, long offset, std::string reason) {
        findings.push_back({line, offset, std::move(reason)});
    }

    // The first zero byte of the page that holds offset, or -1.
    long pageZero(long offset) const {
        // The division rounds down to the start of the page: offset 20000 gives (20000 - 140) /
        // 16384 = 1, so the page starts at 16524. offset must not lie inside the header, as pages
        // are counted from its end.
        const long start = headerBytes + (offset - headerBytes) / pageBytes * pageBytes;
        const long end = std::min<long>(start + pageBytes, static_cast<long>(file.size()));
        const void *z = std::memchr(file.data() + start, 0, static_cast<std::size_t>(end - start));
        return z ? static_cast<const char *>(z) - file.data() : -1;
    }
    long pageEnd(long offset) const {
        const long start = headerBytes + (offset - headerBytes) / pageBytes * pageBytes;
        return std::min<long>(start + pageBytes, static_cast<long>(file.size()));
    }
    bool skipped(long offset) const {
        const long z = pageZero(offset);
        // Only the first zero of a page matters, since the finder's text for that page ends there.
        // The zero itself does not count as skipped.
        return z >= 0 && offset > z;
    }

    void checkShiftJis(long number, long start, long end) {
        const std::string_view bytes = file.substr(start, end - start);
        std::size_t count = 0;
        // Only the first bad place is described, and the others in the line are just counted, so a
        // badly damaged line still gives one finding here.
        const std::size_t i = firstNotShiftJis(bytes, count);
        if (i == std::string_view::npos) return;
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::string what;
        if (isSjisLead(b)) {
            // The range stops before the line feed but still holds the CR, so a lead byte right
            // before the CR also counts as ending the line.
            const bool atEnd = i + 1 == bytes.size() || bytes[i + 1] == '\r';
            what = atEnd ? "the Shift-JIS lead byte " + hexByte(b) +
                               " ends the line without its second byte"
                         : "the Shift-JIS lead byte " + hexByte(b) + " is followed by " +
                               hexByte(static_cast<unsigned char>(bytes[i + 1])) +
                               ", which cannot be its second byte";
        } else {
            what = "the byte " + hexByte(b) + " is not Shift-JIS";
        }
        if (count > 1) what += format(" (and %zu more places in this line)", count - 1);
        add(number, start + static_cast<long>(i), "not Shift-JIS: " + what);
    }

    // The zero byte that made the finder join or skip this line's bytes.
    long joiningZero(const FinderLine &seen, long start) const {
        // Looks first for a run that stopped at a zero byte before this line: its text was carried
        // over and joined to this line. With a run (16490, 10) and a zero at 16500, a line
        // starting at 16524 gets 16500.
        for (const auto &run : seen.whole) {
            const long after = run.first + run.second;
            if (after < start && after < static_cast<long>(file.size()) && file[after] == 0)
                return after;
        }
        // Otherwise the line itself began in the skipped part of a page and only its tail on a
        // later page was read, so the zero is in the page of its start.
        return pageZero(start);
    }

    void checkColumns(long number, const FinderLine &seen, bool cut) {
        const char *const t = seen.text.c_str();
        const char *p = t;
        // seen.text is a prefix of the bytes in seen.whole, so an index into the text can be
        // turned into a file offset even when the line was joined from several pages.
        auto at = [&](const char *q) { return offsetAt(seen, q - t); };
        const long lineStart = seen.whole.front().first;
        int separators = 0;
        // True while the columns found are the ones the names stand for. After one column has
        // swallowed the next, later ones are only counted, as findings about them would carry the
        // wrong names.
        bool aligned = true;
        auto tooFew = [&](const std::string &why) {
            add(number, lineStart,
                format("fewer than 18 separators (%d%s)", separators,
                       cut ? " in the 255 bytes the finder keeps" : "") +
                    why + ": the finder drops the line");
        };
        for (int c = 0; c < td::textColumnCount; ++c) {
            const std::string column = format("text column %d (%s)", c + 1, textColumnNames[c]);
            // The text cannot contain a zero byte, because the finder's pages end at one, so a
            // zero here is the end of the line.
            if (*p == 0) return tooFew("");
            const char *q = td::textColumnEnd(p);
            if (!q) {
                if (aligned && *p != '"')
                    add(number, at(p), column + " does not start with a double quote");
                return tooFew(aligned ? "; " + column +
                                            " has no double quote followed by a comma after it"
                                      : "");
            }
            const std::size_t length = static_cast<std::size_t>(q - p);
            if (aligned) {
                // ," inside a column, short of its closing quote, is where the
                // next column was meant to start.
                const std::string_view inside(p + 1, length >= 2 ? length - 2 : 0);
                // In "a,"b", the first quote followed by a comma is the one after b. The column is
                // then "a,"b" and the part inside, a,"b, holds the ," where the second column
                // should have begun.
                const bool swallows = inside.find(",\"") != std::string_view::npos;
                if (*p != '"') {
                    add(number, at(p),
                        column + " does not start with a double quote" +
                            (swallows ? ", so it runs on to a later double quote and comma and "
                                        "swallows the next column"
                                      : ""));
                } else if (length == 1) {
                    add(number, at(p),
                        column + " is a lone double quote (an empty column is written \"\")");
                } else if (swallows) {
                    add(number, at(p),
                        column + ": its closing double quote is not followed by a comma, so it "
                                 "runs on and swallows the next column");
                }
                if (swallows) aligned = false;
                // length counts both quotes, which is why the message takes 2 off both figures. A
                // column that swallowed another is left out, as its length says nothing about the
                // real one.
                if (aligned && length > textKeep) {
                    add(number, at(p),
                        *p == '"' ? column + format(" has %zu bytes between its quotes, more than "
                                                    "%zu: the finder keeps only its first %zu "
                                                    "bytes, opening quote included",
                                                    length - 2, textKeep - 2, textKeep)
                                  : column + format(" has %zu bytes, more than %zu: the finder "
                                                    "keeps only its first %zu",
                                                    length, textKeep, textKeep));
                }
            }
            ++separators;
            p = q + 1;
        }
        // The eight text columns come first, so number column i is column 9 + i of the line and
        // the memo is column 19.
        for (int i = 0; i < td::numberColumnCount; ++i) {
            const char *q = td::numberColumnEnd(p);
            if (!q) return tooFew("");
            const std::string_view value(p, static_cast<std::size_t>(q - p));
            const std::string column =
                format("the number for %s (column %d)", machineName(i), 9 + i);
            if (aligned) {
                // An empty value passes, because all_of is true for an empty range: a song may
                // have no number for a machine.
                if (!std::all_of(value.begin(), value.end(),
                                 [](char d) { return d >= '0' && d <= '9'; }))
                    add(number, at(p), column + " is not digits: \"" + shown(value) + "\"");
                if (value.size() > numberKeep)
                    add(number, at(p),
                        column +
                            format(
                                " has %zu bytes, more than %zu: the finder takes it as no number",
                                value.size(), numberKeep));
            }
            ++separators;
            p = q + 1;
        }
        // The memo is whatever follows the eighteenth separator, so commas in it are part of its
        // text.
        const std::size_t memo = std::strlen(p);
        if (aligned && memo > memoKeep)
            add(number, at(p),
                format("the memo has %zu bytes, more than %zu: the finder keeps only its first %zu",
                       memo, memoKeep, memoKeep));
    }

    // start and lineFeed bound the line as an editor shows it, while seen holds what the finder
    // took up to the same line feed, or is null if it made no line there.
    void checkLine(long number, long start, long lineFeed, const FinderLine *seen) {
        const long zero = [&] {
            const void *z =
                std::memchr(file.data() + start, 0, static_cast<std::size_t>(lineFeed - start));
            return z ? static_cast<const char *>(z) - file.data() : -1L;
        }();
        if (zero >= 0) {
            // With a zero at offset 200 in a file of 40000 bytes, the page ends at 16524, so
            // offsets 200 to 16523 are lost and the text before 200 is carried to the next page.
            const long end = pageEnd(zero);
            const bool lastPage = end == static_cast<long>(file.size());
            add(number, zero,
                format("a zero byte: the finder ignores the rest of its 16384-byte page (offsets "
                       "%ld to %ld) and %s",
                       zero, end - 1,
                       lastPage ? "drops the line"
                                : "joins the text before it to the next "
                                  "page's first line"));
        }
        // Without a record there are no columns to check. The line's own zero has been reported
        // already. Otherwise the line feed was in a skipped part, or the finder found no bytes
        // before it.
        if (!seen) {
            if (zero >= 0) return;
            if (skipped(lineFeed)) {
                add(number, start,
                    format("not read: it lies after the zero byte at offset %ld, in the part of "
                           "its page the finder ignores",
                           pageZero(lineFeed)));
            } else {
                add(number, lineFeed, "no CR before the line feed (an empty line)");
            }
            return;
        }
        // One run covering exactly this line's bytes means that nothing was joined to it or left
        // out of it.
        const bool contiguous = seen->whole.size() == 1 && seen->whole[0].first == start &&
                                seen->whole[0].second == lineFeed - start;
        if (!contiguous && zero < 0) {
            add(number, start,
                format("read wrongly: because of the zero byte at offset %ld the finder takes "
                       "other bytes than this line's as one line with it",
                       joiningZero(*seen, start)));
        }
        const long whole = wholeLength(*seen);
        // whole is at least 1, since finderLines keeps no line without bytes. The byte comes from
        // the finder's runs and not from the editor's line, as the finder drops the last byte it
        // took, whatever that is.
        const auto last = static_cast<unsigned char>(file[offsetAt(*seen, whole - 1)]);
        const bool hasCr = last == '\r';
        if (!hasCr)
            add(number, lineFeed,
                "no CR before the line feed: the finder drops the line's last byte (" +
                    hexByte(last) + ") as if it were the CR");
        // The CR is not counted, so a line of 255 bytes and CR LF is still read whole.
        const long length = whole - (hasCr ? 1 : 0);
        const bool cut = length > static_cast<long>(lineKeep);
        // Index 255, counted from 0, is the first byte that is lost, so the finding points at the
        // cut.
        if (cut)
            add(number, offsetAt(*seen, static_cast<long>(lineKeep)),
                format("the line has %ld bytes, more than %zu: the finder reads only its first "
                       "%zu",
                       length, lineKeep, lineKeep));
        checkColumns(number, *seen, cut);
    }

    void run(std::string_view name) {
        const long size = static_cast<long>(file.size());
        if (size < headerBytes) {
            add(1, 0,
                size == 0 ? std::string("the file is empty: the finder finds no songs in it")
                          : format("the file has only %ld bytes, fewer than its 140-byte header: "
                                   "the finder finds no songs in it",
                                   size));
            return;
        }
        const std::string_view text = file.substr(headerBytes);
        std::size_t bad = 0;
        firstNotShiftJis(text, bad);
        // UTF-8 is considered only if the text fails as Shift-JIS somewhere, because some byte
        // sequences are valid in both. Plain ASCII never gets here, as it has no bad places.
        const bool utf8 = bad > 0 && isUtf8WithMultibyte(text);
        // The line feed is the one offset both views share, since a joined line starts elsewhere
        // for the finder. The pointers lead into seen, which must not change while the map is
        // used.
        std::unordered_map<long, const FinderLine *> byLineFeed;
        const std::vector<FinderLine> seen = finderLines(file);
        for (const FinderLine &line : seen)
            byLineFeed[line.lineFeed] = &line;

        long number =
            1 + static_cast<long>(std::count(file.begin(), file.begin() + headerBytes, '\n'));
        bool utf8Said = false;
        for (long start = headerBytes; start < size; ++number) {
            const void *lf =
                std::memchr(file.data() + start, '\n', static_cast<std::size_t>(size - start));
            const long lineFeed = lf ? static_cast<const char *>(lf) - file.data() : size;
            // The advice is given once, at the first line with a byte above 0x7F. Shift-JIS checks
            // are then left out for the whole file, or nearly every Japanese line would add a
            // finding with the same cause.
            if (utf8 && !utf8Said) {
                const auto line = file.substr(start, lineFeed - start);
                if (std::any_of(line.begin(), line.end(), [](char c) { return c & 0x80; })) {
                    add(number, start,
                        "the file is UTF-8, not Shift-JIS: the finder would show and match "
                        "its Japanese text wrongly. Convert it with: iconv -f UTF-8 -t CP932 " +
                            shellWord(name) + " > " + shellWord(convertedName(name)));
                    utf8Said = true;
                }
            }
            if (!utf8) checkShiftJis(number, start, lineFeed);
            // Bytes after the last line feed had their encoding checked above, but they form no
            // line for the finder, so the columns are not looked at.
            if (!lf) {
                add(number, start,
                    format("%ld bytes after the last line feed: the finder never reads them",
                           size - start));
                break;
            }
            const auto found = byLineFeed.find(lineFeed);
            checkLine(number, start, lineFeed, found == byLineFeed.end() ? nullptr : found->second);
            start = lineFeed + 1;
        }
    }
};

} // namespace

bool isShiftJis(std::string_view bytes) {
    // No bytes at all count as valid. The number of bad places is not needed here.
    std::size_t count = 0;
    return firstNotShiftJis(bytes, count) == std::string_view::npos;
}

std::vector<FinderLine> finderLines(std::string_view file) {
    std::vector<FinderLine> lines;
    const long size = static_cast<long>(file.size());
    if (size < headerBytes) return lines;
    // The loader fills pages 0..lastPage and ends the data with a zero byte.
    const long lastPage = (size - headerBytes) / pageBytes;
    // Text of a page that had no line feed after it. It lives across pages so that the next line
    // feed completes it, and what is left after the last page is dropped.
    std::vector<std::pair<long, long>> carried;
    long carriedLength = 0;
    // If the data fills its pages exactly, the last page is empty: a size of 16524 gives lastPage
    // 1, starting at 16524. The test below then keeps memchr off an empty range.
    for (long k = 0; k <= lastPage; ++k) {
        const long pageStart = headerBytes + k * pageBytes;
        const long dataEnd = std::min(pageStart + pageBytes, size);
        const void *z = pageStart < dataEnd
                            ? std::memchr(file.data() + pageStart, 0,
                                          static_cast<std::size_t>(dataEnd - pageStart))
                            : nullptr;
        const long end = z ? static_cast<const char *>(z) - file.data() : dataEnd;
        for (long position = pageStart;;) {
            const void *lf = position < end ? std::memchr(file.data() + position, '\n',
                                                          static_cast<std::size_t>(end - position))
                                            : nullptr;
            if (!lf) {
                if (end > position) addRun(carried, position, end - position);
                carriedLength += std::max(0L, end - position);
                break;
            }
            const long lineFeed = static_cast<const char *>(lf) - file.data();
            FinderLine line;
            line.whole = std::move(carried);
            // A moved-from vector may hold anything, so it is emptied before the next line can add
            // runs to it.
            carried.clear();
            if (lineFeed > position) addRun(line.whole, position, lineFeed - position);
            const long whole = carriedLength + lineFeed - position;
            carriedLength = 0;
            position = lineFeed + 1;
            // The carried length is reset and position is past the line feed by now. Both must
            // happen before this continue, or the loop would find the same line feed again.
            if (whole == 0) continue; // an empty line: nothing to drop as the CR
            // The last byte is dropped as the CR without a look at it, then the cut applies: 101
            // bytes keep 100 and 300 keep 255. A line of only a CR keeps 0 but is still recorded,
            // with empty text.
            const long keep = std::min<long>(whole - 1, static_cast<long>(lineKeep));
            for (const auto &run : line.whole) {
                const long take =
                    std::min<long>(run.second, keep - static_cast<long>(line.text.size()));
                if (take <= 0) break;
                line.text.append(file.data() + run.first, static_cast<std::size_t>(take));
            }
            line.lineFeed = lineFeed;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<Finding> checkCatalogue(std::string_view file, std::string_view name) {
    Checker checker{file, {}};
    checker.run(name);
    // A member of a local object is not moved on return by itself, so without std::move the
    // findings would be copied.
    return std::move(checker.findings);
}

} // namespace tdcheck
