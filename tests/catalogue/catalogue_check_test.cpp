#include "catalogue/catalogue_check.h"

#include "model/catalogue_format.h"
#include "platform/ems_driver.h"
#include "search/parser.h"
#include "search/scanner.h"
#include "tests/support/run_program.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tdcheck::checkCatalogue;
using tdcheck::Finding;

const std::string header = std::string(138, 'h') + "\r\n";

// A clean line; the cases below spoil one thing in it at a time. Each
// call without a title gives another song of the same length, so that clean
// lines are never the same song twice.
std::string goodLine(const std::string &title = "", const std::string &memo = "memo") {
    static int made = 0;
    const int n = made++;
    const std::string each = title.empty()
                                 ? std::string("\"Ti") + static_cast<char>('a' + n / 26 % 26) +
                                       static_cast<char>('a' + n % 26) + "\""
                                 : title;
    return each + ",\"t\",\"t\",\"Artist\",\"a\",\"a\",\"\",\"\",1,22,,,,,,,,333," + memo + "\r\n";
}

// No findings give an empty string, so comparing with "" asks for a clean catalogue, and comparing
// two results covers line, offset, reason and order at once.
std::string describe(const std::vector<Finding> &findings) {
    std::ostringstream out;
    for (const Finding &f : findings)
        out << "  line " << f.line << ", offset " << f.offset << ": " << f.reason << "\n";
    return out.str();
}

// Lines count from 1 and include the header's; offsets count from 0 at the start of the file. The
// fragment need only occur somewhere in the reason.
struct Expected {
    long line;
    long offset;
    std::string fragment;
};

// Each case is checked both with the bit-mask shortcuts and by the walk
// byte by byte: the shortcuts must find what the walk finds.
void expectFindings(const std::string &file, const std::vector<Expected> &expected) {
    const auto found = checkCatalogue(file, "tunedeck.csv");
    EXPECT_EQ(describe(found), describe(checkCatalogue(file, "tunedeck.csv", false)));
    // The counts must agree before the loop uses expected's positions to index found. A failed
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(found.size(), expected.size()) << describe(found);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].line, expected[i].line) << describe(found);
        EXPECT_EQ(found[i].offset, expected[i].offset) << describe(found);
        EXPECT_NE(found[i].reason.find(expected[i].fragment), std::string::npos)
            << "wanted \"" << expected[i].fragment << "\" in\n"
            << describe(found);
    }
}

// The numbers are passed as one string that must hold nine commas to fill its ten columns. With
// eight, as in "1,,,,,,,,", the line has 17 separators and is dropped.
std::string withNumbers(const std::string &numbers, const std::string &memo = "m") {
    return "\"T\",\"t\",\"t\",\"A\",\"a\",\"a\",\"\",\"\"," + numbers + "," + memo + "\r\n";
}

// A clean line of length bytes before its CR LF (195 to 258).
std::string sized(std::size_t length) {
    // The eight text columns take 8 * 23 = 184 bytes with their commas, and the number columns
    // another 11, which gives the lower limit of 195. A shorter length would make the subtraction
    // below wrap around. The upper limit of 258 comes from the longest memo allowed, 63 bytes.
    std::string line;
    for (int c = 0; c < 8; ++c)
        line += "\"" + std::string(20, 'x') + "\",";
    line += "1,,,,,,,,,,";
    return line + std::string(length - line.size(), 'm') + "\r\n";
}

// Appends clean lines without numbers until text holds length bytes.
std::string fillTo(std::string text, std::size_t length) {
    // With an empty memo the line has 42 bytes, CR LF included; a memo of 63 bytes brings it to
    // 105. Any size between the two can be made by the memo alone.
    const std::size_t shortest = withNumbers(",,,,,,,,,", "").size(), longest = shortest + 63;
    auto add = [&](std::size_t n) {
        text += withNumbers(",,,,,,,,,", std::string(n - shortest, 'f'));
    };
    // Stopping while more than one longest line is left keeps the rest divisible: a gap that began
    // above 210 bytes ends between 106 and 210. The sizes are unsigned, so text must not already
    // be longer than length.
    while (length - text.size() > 2 * longest)
        add(longest);
    const std::size_t gap = length - text.size();
    if (gap > longest) {
        // Halves of 106 to 210 bytes are 53 to 105 bytes long, so both are possible lines. Filling
        // one line to the limit could leave a remainder below 42 that no line fits.
        add(gap / 2);
        add(gap - gap / 2);
    } else if (gap >= shortest) {
        add(gap);
    } else if (gap > 0) {
        // Reached only when the caller's own text ends 1 to 41 bytes before the goal, since the
        // loop above does not leave so little.
        throw std::logic_error("fillTo: gap too small");
    }
    return text;
}

// One bad line between two good ones: the findings all fall on line 3, at
// the first place where `where` occurs in it (the line's start when empty)
// plus `offset`.
struct At {
    std::string where;
    long offset;
    std::string fragment;
};
// The name becomes part of the test's name, so it must be unique in the list and made of letters
// and digits.
struct BadLine {
    const char *name;
    std::string line;
    std::vector<At> findings;
};

class CheckerBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(CheckerBadLine, AreFoundWithTheirOffsetAndReason) {
    const BadLine &c = GetParam();
    const std::string first = goodLine();
    // The bad line starts behind the header and one good line. The good line after it must bring
    // no finding, which shows that the fault does not spill over.
    const long start = static_cast<long>(header.size() + first.size());
    std::vector<Expected> expected;
    for (const At &at : c.findings) {
        // The first occurrence counts, so the text looked for must not turn up earlier in the
        // line. The assertion catches a case whose text is not in its line at all.
        const std::size_t place = at.where.empty() ? 0 : c.line.find(at.where);
        ASSERT_NE(place, std::string::npos) << at.where;
        expected.push_back({3, start + static_cast<long>(place) + at.offset, at.fragment});
    }
    expectFindings(header + first + c.line + goodLine(), expected);
}

// 37 bytes between the quotes is the most that is kept whole, 39 with both quotes; the next title
// is one byte over.
const std::string title37 = "\"" + std::string(37, 'x') + "\"";
const std::string title38 = "\"" + std::string(38, 'x') + "\"";
std::string withoutCr(std::string line) {
    // The line must end in CR LF: the byte before the last is taken out without a look at what it
    // is.
    return line.erase(line.size() - 2, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CheckerBadLine,
    ::testing::Values(
        BadLine{"NoCr",
                withoutCr(withNumbers("1,,,,,,,,,", "memo")),
                {{"\n", 0,
                  "no CR before the line feed: the finder drops the line's last byte "
                  "(0x6F)"}}},
        // The memo was empty, so the byte dropped is the eighteenth separator.
        BadLine{"NoCrEmptyMemo",
                withoutCr(withNumbers("1,,,,,,,,,", "")),
                {{"\n", 0, "no CR before the line feed"},
                 {"", 0,
                  "the finder drops the line: it has only 18 of its 19 columns (17 of 18 "
                  "separators)"}}},
        BadLine{"SeventeenSeparators",
                withNumbers("1,,,,,,,,"),
                {{"", 0, "it has only 18 of its 19 columns (17 of 18 separators)"}}},
        BadLine{
            "EmptyLine", "\r\n", {{"", 0, "it has only 1 of its 19 columns (0 of 18 separators)"}}},
        BadLine{"BareEmptyLine", "\n", {{"", 0, "no CR before the line feed (an empty line)"}}},
        BadLine{"TitleWithoutQuote",
                goodLine("Title"),
                {{"", 0,
                  "text column 1 (title) does not start with a double quote, so it runs on to a "
                  "later double quote and comma and swallows the next column"},
                 {"", 0, "the finder drops the line: it has only "}}},
        BadLine{"UnquotedButAligned",
                goodLine("Title\""),
                {{"", 0, "text column 1 (title) does not start with a double quote"}}},
        BadLine{"ClosingQuoteNotFollowedByComma",
                goodLine("\"Title\" "),
                {{"", 0,
                  "text column 1 (title): its closing double quote is not followed by a comma, "
                  "so it runs on and swallows the next column"},
                 {"", 0, "the finder drops the line: it has only "}}},
        BadLine{"ColumnNeverEnds",
                "\"T\",\"t\"\r\n",
                {{"", 0,
                  "the finder drops the line: it has only 2 of its 19 columns; text column 2 "
                  "(title reading 1) has no "
                  "double quote followed by a comma after it (1 of 18 separators)"}}},
        BadLine{"LoneQuote", goodLine("\""), {{"", 0, "lone double quote"}}},
        BadLine{"TextCut",
                goodLine(title38),
                {{"", 0,
                  "text column 1 (title) has 38 bytes between its quotes, more than 37: "
                  "the finder keeps only its first 39 bytes"}}},
        BadLine{"UnquotedAndCut",
                goodLine(std::string(40, 'x') + "\""),
                {{"", 0, "text column 1 (title) does not start with a double quote"},
                 {"", 0,
                  "text column 1 (title) has 41 bytes, more than 39: the finder keeps only its "
                  "first 39"}}},
        BadLine{"NumberNotDigits",
                withNumbers("1,2a,,,,,,,,"),
                {{"2a", 0, "the number for DAM (column 10) is not digits and hyphens: \"2a\""}}},
        BadLine{"NumbersNotDigitsSaidOnce",
                withNumbers("1,2a,x,,,,,,,"),
                {{"2a", 0,
                  "the number for DAM (column 10) is not digits and hyphens: \"2a\" (and 1 more "
                  "numbers in this line)"}}},
        BadLine{"TextsCutSaidOnce",
                title38 + ",\"t\",\"t\"," + title38 + ",\"a\",\"a\",\"\",\"\",1,,,,,,,,,,m\r\n",
                {{"", 0,
                  "text column 1 (title) has 38 bytes between its quotes, more than 37: the "
                  "finder keeps only its first 39 bytes, opening quote included (and 1 more text "
                  "columns in this line)"}}},
        BadLine{"CrBeforeCrLf",
                goodLine("\"T\"", "memo\r"),
                {{"\r\r", 0,
                  "a CR before the CR LF (CR CR LF): the finder keeps that CR as the line's last "
                  "byte"}}},
        BadLine{"EscapeInTitle",
                goodLine("\"A\x1B[2JB\""),
                {{"\x1B", 0,
                  "a control character in text column 1 (title), which the finder shows as a "
                  "blank (the byte 0x1B)"}}},
        BadLine{"TabsInMemo",
                goodLine("\"T\"", "a\tb\tc"),
                {{"\t", 0,
                  "a control character in the memo, which the finder shows as a blank; 1 more "
                  "in this line (the byte 0x09)"}}},
        BadLine{"SecondCode",
                goodLine("\"\xED\x40\""),
                {{"\xED", 0,
                  "not Shift-JIS: the code 0xED40 is a second code of a character whose usual "
                  "code is 0xFA5C"}}},
        BadLine{"CodeWithoutCharacter",
                goodLine("\"\x85\x40\""),
                {{"\x85", 0, "not Shift-JIS: the code 0x8540 stands for no character"}}},
        BadLine{"NumberTooLong",
                withNumbers(",,1234567890,,,,,,,"),
                {{"1234567890", 0,
                  "the number for Joysound (column 11) has 10 bytes, more than "
                  "9: the finder takes it as no number"}}},
        BadLine{"MemoTooLong",
                withNumbers("1,,,,,,,,,", std::string(64, 'm')),
                {{"mmm", 0, "the memo has 64 bytes, more than 63"}}},
        BadLine{"LineTooLong",
                sized(256),
                {{"", 255,
                  "the line has 256 bytes, more than 255: the finder reads only its "
                  "first 255"}}},
        BadLine{"NotShiftJis80",
                goodLine("\"T\"", "a\x80"),
                {{"\x80", 0, "not Shift-JIS: the byte 0x80 is not Shift-JIS"}}},
        BadLine{"NotShiftJisA0ToFF",
                goodLine("\"T\"", "\xA0\xFD\xFE\xFF"),
                {{"\xA0", 0, "the byte 0xA0 is not Shift-JIS (and 3 more places in this line)"}}},
        BadLine{"NotShiftJisFD", goodLine("\"\xFD\""), {{"\xFD", 0, "the byte 0xFD"}}},
        BadLine{"LeadByteAtLineEnd",
                goodLine("\"T\"", "m\x82"),
                {{"\x82", 0,
                  "the Shift-JIS lead byte 0x82 ends the line without its second "
                  "byte"}}},
        BadLine{"LeadByteWithBadTrail",
                goodLine("\"\x82 \""),
                {{"\x82", 0,
                  "the Shift-JIS lead byte 0x82 is followed by 0x20, which cannot be "
                  "its second byte"}}}),
    [](const auto &param) { return std::string(param.param.name); });

// Holds the longest values that pass: a title of 37 bytes, numbers of 9, a memo of 63 and a line
// of 255. The Shift-JIS title has characters whose second byte is 0x5C, the ASCII backslash, and a
// one-byte katakana. The last lines show that commas and quotes are allowed in a memo, and that a
// title ends only at a quote followed by a comma.
TEST(CheckerCleanCatalogue, BoundaryLengthsAndShiftJisPass) {
    const std::string text = goodLine(title37) +
                             withNumbers("123456789,,,,,,,,,", std::string(63, 'm')) + sized(255) +
                             withNumbers("1,1234-56,-,,,,,,,12-345-67") +
                             goodLine("\"" + testsupport::sjis("ソ表ｱ夜") + "\"") +
                             goodLine("\"\"", "a,\"b\",c\"") + goodLine("\"a,b\"\"c\"");
    EXPECT_EQ(describe(checkCatalogue(header + text, "x")), "");
    EXPECT_EQ(describe(checkCatalogue(header + text, "x", false)), "") << "walked byte by byte";
    EXPECT_EQ(describe(checkCatalogue(header, "x")), "") << "a header and no lines";
}

// The shortcuts hold 64-bit windows of a line's masks and read them again
// where a column's end lies beyond: every text column padded alike by 0 to 22
// bytes puts the ends, and each spoiled place, on either side of the
// windows' edges. Each spoiled line must be found as the walk finds it; the
// memo is empty, so that a window gone astray runs into nothing that would
// send the line to the walk after all.
TEST(CheckerShortcuts, ColumnsOnEitherSideOfAWindowsEdge) {
    // A plain function pointer is enough because the lambdas capture nothing. The clean entry's
    // column of -1 matches no column, so its null pointer is not called.
    struct Spoil {
        const char *name;
        int column;                  // the column spoiled, counted from 0
        std::string (*bytes)(int k); // what it holds instead
    };
    const Spoil spoils[] = {
        {"clean", -1, nullptr},
        {"comma and quote inside", 5, [](int k) { return "\"" + std::string(k, 'x') + ",\"y\""; }},
        {"lone quote", 6, [](int) { return std::string("\""); }},
        {"not digits", 15, [](int) { return std::string("12a4"); }},
        {"number too long", 17, [](int) { return std::string("1234567890"); }},
        {"memo too long", 18, [](int) { return std::string(64, 'm'); }},
    };
    for (const Spoil &spoil : spoils) {
        // With k bytes of padding a text column takes k + 3 bytes, its comma included. The third
        // column's closing quote is therefore at byte 61 of the line for k = 18 and at byte 64 for
        // k = 19.
        for (int k = 0; k <= 22; ++k) { // the line stays within 255 bytes
            std::string line;
            // Columns 0 to 7 are texts, 8 to 17 numbers and 18 the memo; the last one is followed
            // by CR LF in place of a comma. Without a spoiled column the line has 250 bytes at k =
            // 22.
            for (int c = 0; c <= td::separatorCount; ++c) {
                const std::string plain = c < td::textColumnCount
                                              ? "\"" + std::string(k, 'x') + "\""
                                          : c < td::separatorCount ? "1234"
                                                                   : "";
                line += (c == spoil.column ? spoil.bytes(k) : plain) +
                        (c < td::separatorCount ? "," : "\r\n");
            }
            const std::string file = header + line;
            const auto found = checkCatalogue(file, "x");
            EXPECT_EQ(describe(found), describe(checkCatalogue(file, "x", false)))
                << spoil.name << ", columns of " << k << " bytes";
            // Agreement with the walk alone would also hold if both missed the fault, so this asks
            // for findings in the spoiled lines and for none in the clean ones.
            EXPECT_EQ(found.empty(), spoil.column < 0)
                << spoil.name << ", columns of " << k << " bytes:\n"
                << describe(found);
        }
    }
}

TEST(CheckerWholeFile, TooShortForTheHeader) {
    expectFindings("", {{1, 0, "the file is empty"}});
    // One byte short of a header, the nearest length that must still be refused.
    expectFindings(std::string(139, 'h'),
                   {{1, 0, "only 139 bytes, fewer than its 140-byte header"}});
}

TEST(CheckerWholeFile, BytesAfterTheLastLineFeed) {
    const std::string first = goodLine();
    expectFindings(header + first + "\"T\",", {{3, static_cast<long>(140 + first.size()),
                                                "4 bytes after the last line feed"}});
}

TEST(CheckerWholeFile, LineNumbersCountTheHeadersLines) {
    const std::string headerWithLines =
        std::string(68, 'h') + "\r\n" + std::string(68, 'h') + "\r\n";
    ASSERT_EQ(headerWithLines.size(), 140u);
    expectFindings(headerWithLines + goodLine() + withNumbers("1,,,,,,,,"),
                   {{4, static_cast<long>(140 + goodLine().size()), "the finder drops the line"}});
}

TEST(CheckerWholeFile, Utf8IsSaidOnceWithTheConversion) {
    // The titles are not passed through sjis(), so they stay UTF-8. Two lines have such bytes, yet
    // one finding is wanted, at the first of them, and its command must be built from the file
    // name that was given.
    const std::string text = goodLine("\"夜に駆ける\"") + goodLine("\"ソ\"") + goodLine();
    const auto found = checkCatalogue(header + text, "songs.csv");
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].line, 2);
    EXPECT_NE(found[0].reason.find("UTF-8, not Shift-JIS"), std::string::npos);
    EXPECT_NE(found[0].reason.find("iconv -f UTF-8 -t CP932 songs.csv > songs-cp932.csv"),
              std::string::npos)
        << found[0].reason;
}

TEST(CheckerWholeFile, ShiftJisThatIsNotUtf8IsNotCalledUtf8) {
    // One bad byte in an otherwise Shift-JIS file is that byte's fault only.
    const std::string text = goodLine("\"" + testsupport::sjis("夜に駆ける") + "\"", "\x80");
    const auto found = checkCatalogue(header + text, "x");
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_NE(found[0].reason.find("0x80 is not Shift-JIS"), std::string::npos);
}

TEST(CheckerWholeFile, AZeroByteOnTheLastPageDropsItsLine) {
    std::string spoilt = goodLine();
    spoilt[3] = '\0';
    const long at = 140 + static_cast<long>(goodLine().size());
    const std::string file = header + goodLine() + spoilt + goodLine();
    // The whole file fits in one page, so the part ignored ends at the file's last byte and not at
    // a page boundary. The good line after the zero byte is lost with it and gets its own finding.
    expectFindings(file, {{3, at + 3,
                           "a zero byte: the finder ignores the rest of its 16384-byte "
                           "page (offsets " +
                               std::to_string(at + 3) + " to " + std::to_string(file.size() - 1) +
                               ") and drops the line"},
                          {4, at + static_cast<long>(spoilt.size()), "not read"}});
}

// A header that is not 140 bytes shifts every line the finder reads; it is
// said once, as a header finding, with the real length when a song line shows it.
TEST(CheckerHeader, NotEndingWhereTheFirstLineStarts) {
    const struct {
        const char *what;
        std::string file;
        std::string fragment;
    } cases[] = {
        {"short", std::string(132, 'h') + "\r\n" + goodLine() + goodLine(),
         "the header is 134 bytes, not 140"},
        {"none", goodLine() + goodLine() + goodLine() + goodLine(), "the file has no header"},
        {"no line feed at its end", std::string(140, 'h') + goodLine(),
         "its 140th byte (offset 139) is 0x68, not the line feed of a line"},
        {"no line feed, no lines", std::string(140, 'h'), "is 0x68, not the line feed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = checkCatalogue(c.file, "x");
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].line, 1);
        EXPECT_EQ(found[0].offset, 0);
        EXPECT_NE(found[0].reason.find(c.fragment), std::string::npos) << describe(found);
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [](const Finding &f) {
                                    return f.reason.find("header") != std::string::npos;
                                }),
                  1)
            << describe(found);
    }
}

// A header of 140 bytes ending in CR LF is what the finder skips, whatever
// follows it: a bad line after it is that line's own finding, and the header
// is never called wrong for it (following that advice would break the file).
TEST(CheckerHeader, ARightHeaderIsNotBlamedForTheLineAfterIt) {
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"a malformed first song line", header + "\"broken\",1,2,3\r\n" + goodLine() + goodLine()},
        {"a second header line", header + "# mine\r\n" + goodLine() + goodLine()},
        {"an empty first line", header + "\r\n" + goodLine()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = checkCatalogue(c.file, "x");
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].line, 2) << describe(found);
        for (const Finding &f : found)
            EXPECT_EQ(f.reason.find("header"), std::string::npos) << describe(found);
    }
}

// A hash of songs under which every song meets every other.
std::uint64_t everySongMeets(std::string_view, std::string_view, std::string_view) {
    return 0x5EED0000'0000'0001ull;
}

// Songs the finder reads but never lists (no number on any system), and a
// song whose title, artist and numbers are an earlier one's, named with the
// earlier line; readings and memos do not make two songs different.
TEST(CheckerSongs, NoNumberAndListedTwice) {
    const std::string a = goodLine("\"A\"");
    const std::string otherMemo = goodLine("\"A\"", "another memo");
    const std::string file =
        header + a + withNumbers(",,,,,,,,,") + goodLine("\"B\"") + otherMemo + "\r\n" + a;
    const auto notes = tdcheck::songNotes(file);
    // Under a hash that makes every song meet, songs are told by their bytes.
    EXPECT_EQ(describe(tdcheck::songNotes(file, everySongMeets)), describe(notes));
    ASSERT_EQ(notes.size(), 3u) << describe(notes);
    EXPECT_EQ(notes[0].line, 3);
    EXPECT_NE(notes[0].reason.find("no number on any karaoke system: the finder never lists it"),
              std::string::npos);
    EXPECT_EQ(notes[1].line, 5);
    EXPECT_NE(notes[1].reason.find("the same song as line 2 (the same title, artist and numbers)"),
              std::string::npos);
    EXPECT_EQ(notes[2].line, 7);
    EXPECT_NE(notes[2].reason.find("the same song as line 2"), std::string::npos);
    // The finder's findings are the same with and without them.
    EXPECT_EQ(describe(checkCatalogue(file, "x")), describe(checkCatalogue(file, "x", false)));
}

// A line too long for the masked reads is hashed through a copy: the same
// song on a short line and on a long one is still the same.
TEST(CheckerSongs, ListedTwiceOnAShortLineAndALongOne) {
    const std::string file = header + sized(200) + sized(250) + sized(200);
    const auto notes = tdcheck::songNotes(file);
    EXPECT_EQ(describe(tdcheck::songNotes(file, everySongMeets)), describe(notes));
    ASSERT_EQ(notes.size(), 2u) << describe(notes);
    EXPECT_EQ(notes[0].line, 3);
    EXPECT_NE(notes[0].reason.find("the same song as line 2"), std::string::npos);
    EXPECT_EQ(notes[1].line, 4);
    EXPECT_NE(notes[1].reason.find("the same song as line 2"), std::string::npos);
}

// Songs listed twice thousands of lines apart, with empty lines and a line
// longer than a read between them: each named with the earlier one's line,
// at the later one's own offset.
TEST(CheckerSongs, ListedTwiceFarApart) {
    std::vector<std::string> songs;
    for (int i = 0; i < 40; ++i)
        songs.push_back(goodLine());
    std::string file = header;
    for (const std::string &song : songs)
        file += song;
    for (int i = 0; i < 5000; ++i)
        file += "\r\n";
    file += std::string(10000, 'x') + "\r\n";
    const std::size_t first = file.size();
    file += songs[0] + goodLine();
    const std::size_t second = file.size();
    file += songs[37];
    const auto notes = tdcheck::songNotes(file);
    EXPECT_EQ(describe(tdcheck::songNotes(file, everySongMeets)), describe(notes));
    ASSERT_EQ(notes.size(), 2u) << describe(notes);
    EXPECT_EQ(notes[0].line, 5043);
    EXPECT_EQ(notes[0].offset, static_cast<long>(first));
    EXPECT_NE(notes[0].reason.find("the same song as line 2 "), std::string::npos);
    EXPECT_EQ(notes[1].line, 5045);
    EXPECT_EQ(notes[1].offset, static_cast<long>(second));
    EXPECT_NE(notes[1].reason.find("the same song as line 39 "), std::string::npos);
}

// A song listed twice with a line between of any length around a read's:
// the second listing starting in one read and ending in the next, or
// starting in the next, is found at its own offset.
TEST(CheckerSongs, ListedTwiceAcrossTheEdgeOfARead) {
    const std::string a = goodLine("\"A\"");
    for (std::size_t between = 7900; between <= 8300; between += 13) {
        const std::string file = header + a + std::string(between, 'x') + "\r\n" + a;
        const auto notes = tdcheck::songNotes(file);
        EXPECT_EQ(describe(tdcheck::songNotes(file, everySongMeets)), describe(notes));
        ASSERT_EQ(notes.size(), 1u) << between << describe(notes);
        EXPECT_EQ(notes[0].line, 4) << between;
        EXPECT_EQ(notes[0].offset, static_cast<long>(file.size() - a.size())) << between;
    }
}

// A file changed while it is checked (cut short, or cut off in its last
// line) no longer holds the lines its songs were read from: the songs that
// meet are not held to be the same, and the check ends, whichever line the
// file now ends in.
TEST(CheckerSongs, AFileChangedBeforeItsSongsAreReadAgain) {
    const std::string a = goodLine("\"A\"");
    const std::string file = header + a + goodLine() + a;
    struct Changed {
        std::string now; // the file as it is read again
        int reads = 0;   // reads of it
    };
    const struct {
        const char *what;
        std::string now;
    } cases[] = {
        {"its last line without its line end", file.substr(0, file.size() - 2)},
        {"cut in its last line", file.substr(0, file.size() - 20)},
        {"cut before its last line", file.substr(0, file.size() - a.size())},
        {"cut in its first song", file.substr(0, header.size() + 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Changed changed{c.now};
        std::vector<Finding> notes;
        tdcheck::CheckPass pass;
        tdcheck::checkStart(
            pass, "", static_cast<long>(file.size()), [](void *, const Finding &) {}, nullptr);
        pass.songSink = [](void *context, const Finding &note) {
            static_cast<std::vector<Finding> *>(context)->push_back(note);
        };
        pass.context = &notes;
        pass.readBack = [](void *context, long offset, std::size_t length, std::string &out) {
            auto &f = *static_cast<Changed *>(context);
            // Reads past a few hundred are a check that never ends.
            if (++f.reads > 500 || offset < 0 || static_cast<std::size_t>(offset) >= f.now.size())
                return false;
            out = f.now.substr(static_cast<std::size_t>(offset), length);
            return true;
        };
        pass.readContext = &changed;
        tdread::readBytes(pass.read, file);
        tdcheck::checkFinish(pass);
        EXPECT_LE(changed.reads, 500);
        EXPECT_EQ(describe(notes), "");
    }
}

// The checker reads a song's columns with loads masked past their ends, the
// import through copies: both must give each song the same key, whatever
// lies after the column, and bytes that move from one column to the next
// or change anywhere in a column give another.
TEST(SongKey, MaskedAndCopiedReadsAgreeAndColumnsStayApart) {
    std::mt19937 random(7);
    std::string padded(400, '\0');
    for (char &c : padded)
        c = static_cast<char>(random());
    // Each part shorter and longer than the blocks read whatever its length.
    for (std::size_t length = 0; length <= 80; ++length) {
        const std::string_view title(padded.data() + 1, length);
        const std::string_view artist(padded.data() + 100, 80 - length);
        const std::string_view numbers(padded.data() + 200, length + 9);
        EXPECT_EQ(tdseen::songKeyPadded(title, artist, numbers),
                  tdseen::songKey(std::string(title), std::string(artist), std::string(numbers)))
            << length;
    }
    struct Case {
        const char *title, *artist, *numbers;
    };
    const std::string title40(40, 't');
    const auto changedAt = [&](std::size_t at) {
        std::string t = title40;
        t[at] = 'u';
        return t;
    };
    const Case pairs[][2] = {
        {{"\"ab\"", "\"c\"", "1,,,,,,,,,"}, {"\"a\"", "b\"\"c\"", "1,,,,,,,,,"}},
        {{"\"a\"", "\"c\"", "1,,,,,,,,,"}, {"\"a\"", "\"c\"", ",1,,,,,,,,"}},
        {{"\"a\"", "\"\"", "1,,,,,,,,,"}, {"\"a\"\"\"", "", "1,,,,,,,,,"}},
    };
    for (const auto &pair : pairs)
        EXPECT_NE(tdseen::songKey(pair[0].title, pair[0].artist, pair[0].numbers),
                  tdseen::songKey(pair[1].title, pair[1].artist, pair[1].numbers))
            << pair[0].title << " " << pair[1].title;
    const std::uint64_t whole = tdseen::songKey(title40, "\"A\"", "1,,,,,,,,,");
    for (std::size_t at : {0, 7, 8, 15, 16, 17, 31, 32, 39})
        EXPECT_NE(tdseen::songKey(changedAt(at), "\"A\"", "1,,,,,,,,,"), whole) << at;
}

// Keys that all fall in one table at one home are found again, each with
// its own line's offset, while the table grows around them and when it is
// sized at once; a key of another table is not taken for one of them, and
// one whose kept bits meet another's is that one's only when its bytes are
// the same.
TEST(SeenSongs, KeysMeetingAtOneHomeKeepTheirPlacesAsTheTableGrows) {
    for (const std::size_t expected : {0, 5000}) {
        tdseen::SeenSongs seen;
        seen.expect(expected);
        // The table's byte, then the bits a slot keeps, then the rest.
        const auto key = [](std::uint64_t i) { return std::uint64_t{0xAB} << 56 | i << 37; };
        const auto any = [](std::uint32_t) { return true; };
        for (std::uint32_t i = 0; i < 3000; ++i)
            ASSERT_EQ(seen.earlier(key(i), i + 200, any), -1) << i;
        for (std::uint32_t i = 0; i < 3000; i += 7)
            EXPECT_EQ(seen.earlier(key(i), 99999, any), i + 200) << i;
        EXPECT_EQ(seen.earlier(std::uint64_t{0xCD} << 56 | key(5) << 8 >> 8, 7, any), -1);
        // Kept bits that meet: told apart by the bytes at the earlier one's offset.
        const auto bytesAt = [](std::uint32_t wanted) {
            return [wanted](std::uint32_t offset) { return offset == wanted; };
        };
        EXPECT_EQ(seen.earlier(key(9) | 0xFFFF, 5000, bytesAt(1)), -1);
        EXPECT_EQ(seen.earlier(key(9), 9, bytesAt(5000)), 5000);
        EXPECT_EQ(seen.earlier(key(9), 10, bytesAt(209)), 209);
    }
}

// The finder takes length / 16384 + 1 pages and can index 32768; the
// stand-in offers fewer unless TUNEDECK_EMS says more.
TEST(CheckerWholeFile, TooLargeForTheFinderOrTheStandIn) {
    // Hands the checker a size and no bytes, so sizes around half a gigabyte need neither a file
    // nor memory. Findings arrive through the callback, whose first argument is the pointer to
    // found given to checkStart.
    auto sizeFindings = [](long size) {
        std::vector<Finding> found;
        tdcheck::CheckPass pass;
        tdcheck::checkStart(
            pass, "x", size,
            [](void *c, const Finding &f) { static_cast<std::vector<Finding> *>(c)->push_back(f); },
            &found);
        tdcheck::checkSize(pass);
        return describe(found);
    };
    const long page = 16384, finderPages = td::catalogueMaxPages;
    // 32768 full pages need one more by length / 16384 + 1, hence 32769. One byte less gives a
    // quotient of 32767 and fits exactly.
    EXPECT_NE(sizeFindings(finderPages * page).find("need 32769 pages"), std::string::npos);
    EXPECT_NE(sizeFindings(finderPages * page).find("refuses to load it"), std::string::npos);
    EXPECT_EQ(sizeFindings(finderPages * page - 1).find("refuses"), std::string::npos);
    EXPECT_EQ(sizeFindings(1000), "");
    const long standIn = platform::emsDefaultPages;
    if (standIn >= finderPages) {
        EXPECT_EQ(sizeFindings(finderPages * page - 1), "");
        return;
    }
    EXPECT_EQ(sizeFindings(standIn * page - 1), "");
    EXPECT_NE(sizeFindings(standIn * page)
                  .find("more than the " + std::to_string(standIn) +
                        " the stand-in offers by default: start the "
                        "finder with TUNEDECK_EMS=" +
                        std::to_string(standIn + 1)),
              std::string::npos)
        << sizeFindings(standIn * page);
}

// Pages are counted from the end of the header: page 1 starts at file offset 140 + 16384.
constexpr long page = 16384;

TEST(CheckerPages, ALineAcrossThePageBoundaryIsClean) {
    for (long split : {0L, 1L, 10L}) { // bytes of the CR LF line on page 1 ...
        // goodLine() has 61 bytes, so the line across the boundary has 30, 29 or 20 of them on
        // page 0 and the rest on page 1.
        std::string text = fillTo("", page - 30 + static_cast<std::size_t>(split));
        text += goodLine() + goodLine();
        EXPECT_EQ(describe(checkCatalogue(header + text, "x")), "") << split;
    }
    // ... and the CR as page 0's last byte, the LF as page 1's first.
    std::string text = fillTo("", page - goodLine().size() + 1) + goodLine();
    EXPECT_EQ(describe(checkCatalogue(header + text, "x")), "");
}

TEST(CheckerPages, AZeroByteHidesTheRestOfItsPageAndJoinsTheNext) {
    std::string text = goodLine();
    // The header and the first line come before the spoilt one, whose byte 3 is the zero. The
    // three bytes ahead of it, "Ti with the opening quote, are what later gets joined to page 1.
    const long zeroAt = 140 + static_cast<long>(text.size()) + 3;
    std::string spoilt = goodLine();
    spoilt[3] = '\0';
    text += spoilt + goodLine();
    text = fillTo(text, page); // page 1 starts with a good line that gets "Ti joined to it
    const std::string page1Line = goodLine();
    // The second line on page 1 must bring no finding: only the first line after the boundary
    // suffers from the joined bytes.
    text += page1Line + goodLine();
    const std::string file = header + text;
    const auto found = checkCatalogue(file, "x");
    ASSERT_GE(found.size(), 3u) << describe(found);
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[0].offset, zeroAt);
    EXPECT_NE(found[0].reason.find(std::string("a zero byte: the finder ignores the rest of its "
                                               "16384-byte page (offsets ") +
                                   std::to_string(zeroAt) + " to " +
                                   std::to_string(140 + page - 1) + ")"),
              std::string::npos)
        << describe(found);
    // Page 0 holds all lines but the last two. Its first line is good, so it gives lines - 3
    // findings, the zero byte's own included, and page 1's first line adds one: lines - 2 in all.
    const long lines = std::count(text.begin(), text.end(), '\n');
    // Every other line of page 0 is not read; page 1's first is read joined.
    ASSERT_EQ(static_cast<long>(found.size()), lines - 2) << describe(found);
    for (std::size_t i = 1; i + 1 < found.size(); ++i) {
        EXPECT_EQ(found[i].line, static_cast<long>(i) + 3);
        EXPECT_NE(found[i].reason.find("not read: it lies after the zero byte at offset " +
                                       std::to_string(zeroAt)),
                  std::string::npos)
            << describe(found);
    }
    EXPECT_EQ(found.back().line, lines);
    EXPECT_EQ(found.back().offset, 140 + page);
    EXPECT_NE(found.back().reason.find("read wrongly: because of the zero byte at offset " +
                                       std::to_string(zeroAt)),
              std::string::npos)
        << describe(found);
}

// The checker's reading of the lines against the real finder's: every line it
// says the finder reads, parsed, must give exactly the rows the real search
// gives, over catalogues full of faults.
class CheckerAgainstTheFinder : public searchtest::SearchFixture {};

// Builds more than three pages of lines, so that faults also meet page boundaries. Up to 60 lines
// carry a number in the first number column, and numbered returns how many were made. Their titles
// contain the text's length so far, which grows with each line, so no two are alike and a mixed-up
// row shows in the comparison.
std::string randomCatalogue(std::mt19937 &random, int &numbered) {
    std::string text;
    numbered = 0;
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    while (text.size() < 3 * page + 5000) {
        std::string line;
        const std::string title = "\"L" + std::to_string(text.size()) + "\"";
        if (numbered < 60 && chance(30)) {
            ++numbered;
            line = title + ",\"\",\"\",\"\",\"\",\"\",\"\",\"\"," +
                   std::to_string(random() % 100000) + ",,,,,,,,,," +
                   std::string(random() % 40, 'm') + "\r\n";
        } else {
            line = searchtest::fillerLine(60 + random() % 190);
        }
        // The faults are drawn one after another and can pile up in one line. This one must come
        // first, as it relies on the CR still being the byte before the last. The two that replace
        // the whole line come last and undo whatever was done to it before.
        if (chance(8)) line.erase(line.size() - 2, 1);        // bare LF
        if (chance(4)) line[random() % line.size()] = '\0';   // zero byte
        if (chance(4)) line.insert(5, std::string(250, 'w')); // too long
        if (chance(4)) line.erase(line.find(",,"), 1);        // a separator short
        if (chance(4)) line.insert(title.size(), " ");        // swallowing column
        if (chance(3)) line = "\r\n";
        if (chance(3)) line = "\n";
        text += line;
    }
    // Half of the catalogues end in bytes without a line feed, which must give no row.
    if (chance(50)) text += "\"tail\",";
    return text;
}

TEST_F(CheckerAgainstTheFinder, FinderLinesGiveTheRowsOfTheRealSearch) {
    // The fixed seed gives the same forty catalogues in each run, so a failing round can be
    // repeated by its number.
    std::mt19937 random(20261220);
    for (int round = 0; round < 40; ++round) {
        int numbered = 0;
        const std::string text = randomCatalogue(random, numbered);
        std::vector<std::string> expected;
        long taken = 0;
        // Each line said to be read goes through the finder's own parser. One with a title counts
        // as a song, to be compared with songCount, and one with a first number is a row the
        // search must return.
        for (const std::string &l : tdread::finderLines(header + text)) {
            td::CatalogueLine parsed;
            td::parseCatalogueLine(l.c_str(), parsed);
            taken += parsed.title[0] != 0;
            if (parsed.numbers[0][0] != 0)
                expected.push_back(searchtest::text(parsed.title) + "|" +
                                   searchtest::text(parsed.numbers[0]) + "|" +
                                   searchtest::text(parsed.memo));
        }
        ASSERT_LT(expected.size(), 100u);
        EXPECT_EQ(tdcheck::songCount(header + text), taken) << "round " << round;
        searchtest::clearTables();
        searchtest::choose({0});
        // The lines go in without the header here, while finderLines and songCount above work on
        // the whole file.
        load(text);
        ASSERT_EQ(search(), 1);
        std::vector<std::string> rows;
        for (int r = 0; r < td::resultTable.resultCount; ++r) {
            const auto &row = td::resultTable.rows[r];
            rows.push_back(searchtest::text(row.title) + "|" + searchtest::text(row.numbers[0]) +
                           "|" + searchtest::text(row.memo));
        }
        // Compares the rows' order as well as their contents: the search must return them in the
        // order of the catalogue.
        ASSERT_EQ(rows, expected) << "round " << round;
    }
}

// The command itself.
struct CheckerRun {
    // Stays -1 when the command did not exit normally, for instance when a signal ended it.
    int status;
    std::string output;
};

// The arguments go to the shell unquoted, so a blank separates two of them; a path given here must
// not contain one. Standard error is joined to the output, so messages from both can be checked.
CheckerRun check(const std::string &arguments) {
    const std::string command = std::string(CHECKER_BINARY) + " " + arguments + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    CheckerRun run{-1, {}};
    char buffer[4096];
    // Reads up to the end of the output before waiting, so the command cannot block on a full
    // pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// Gives each test a directory of its own for the catalogues it writes.
class CheckerCommand : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::makeTempDirectory(); }
    void TearDown() override { testsupport::removeTree(dir); }
    std::string dir;
};

TEST_F(CheckerCommand, ExitStatusAndOneLinePerFinding) {
    testsupport::writeFile(dir + "/clean.csv", header + goodLine());
    const CheckerRun clean = check(dir + "/clean.csv");
    EXPECT_EQ(clean.status, 0) << clean.output;

    const std::string bad = header + goodLine() + withNumbers("1,,,,,,,,") + "tail";
    testsupport::writeFile(dir + "/bad.csv", bad);
    const CheckerRun found = check(dir + "/bad.csv");
    EXPECT_EQ(found.status, 1) << found.output;
    const std::string name = dir + "/bad.csv";
    EXPECT_EQ(found.output,
              name +
                  ": the finder misreads or drops part of it (2 findings below); mend those "
                  "lines, or make the catalogue again from your song list with "
                  "tunedeck-import\n" +
                  name +
                  ":3: the finder drops the line: it has only 18 of its 19 columns (17 of 18 "
                  "separators; offset " +
                  std::to_string(140 + goodLine().size()) + ")\n" + name +
                  ":4: 4 bytes after the last line feed: the finder never reads them (offset " +
                  std::to_string(bad.size() - 4) + ")\n" + name + ": 2 findings, 1 song\n");
}

TEST_F(CheckerCommand, ReadsTunedeckCsvByDefault) {
    testsupport::writeFile(dir + "/tunedeck.csv", header + "\n");
    const auto run = testsupport::runIn(dir, CHECKER_BINARY, {});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("tunedeck.csv:2: no CR"), std::string::npos) << run.output;
}

// Status 2 means that nothing was checked, as opposed to 1 for a catalogue with findings.
TEST_F(CheckerCommand, CannotBeRead) {
    const CheckerRun missing = check(dir + "/none.csv");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("cannot be read: No such file or directory"), std::string::npos)
        << missing.output;

    const CheckerRun directory = check(dir);
    EXPECT_EQ(directory.status, 2);
    EXPECT_NE(directory.output.find("cannot be read: it is a directory"), std::string::npos)
        << directory.output;

    // The tests run as root, whom no file mode stops; a read that fails
    // after the open succeeded stands in: offset 0 of the process's own
    // memory is never mapped.
    const CheckerRun failing = check("/proc/self/mem");
    EXPECT_EQ(failing.status, 2);
    EXPECT_NE(failing.output.find("cannot be read: Input/output error"), std::string::npos)
        << failing.output;

    // The shell splits this into two arguments, one more than the command takes.
    const CheckerRun usage = check("a b");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("tunedeck-check: takes one catalogue at most"), std::string::npos)
        << usage.output;
}

// A line without any number still counts as a song, while the header and an empty line do not. The
// cases also cover the singular and plural forms of both words.
TEST_F(CheckerCommand, TheLastLineCountsTheSongs) {
    const struct {
        std::string file;
        std::string last;
    } cases[] = {
        {header, "nothing the finder would misread or drop, 0 songs"},
        {header + goodLine(), "nothing the finder would misread or drop, 1 song"},
        {header + goodLine() + withNumbers(",,,,,,,,,") + goodLine(),
         "nothing the finder would misread or drop, 3 songs"},
        {header + goodLine() + "\r\n" + goodLine(), "1 finding, 2 songs"},
    };
    for (const auto &c : cases) {
        testsupport::writeFile(dir + "/t.csv", c.file);
        const CheckerRun run = check(dir + "/t.csv");
        EXPECT_NE(run.output.find(dir + "/t.csv: " + c.last + "\n"), std::string::npos)
            << run.output;
    }
}

// Only regular files are read, opened without blocking: a FIFO nobody
// writes to and an endless device are refused at once.
TEST_F(CheckerCommand, RefusesWhatIsNotARegularFile) {
    // A plain open for reading would wait for a writer to this FIFO, and reading /dev/zero would
    // not end, so a checker that tried either would hang the test.
    const std::string fifo = dir + "/fifo.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        const CheckerRun run = check(name);
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.output.find("cannot be read: it is not a regular file"), std::string::npos)
            << run.output;
    }
}

// AddressSanitizer's own memory dwarfs the checker's, and it reads ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;
#elif defined(__has_feature)
// GCC announces the sanitizer by the macro tested above; Clang can be asked through __has_feature,
// which may be used only where it is defined.
constexpr bool underSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool underSanitizer = false;
#endif

// The peak is wait4's ru_maxrss, which Linux gives in kilobytes.
struct MeasuredRun {
    int status; // -1 when it did not exit normally
    std::string output;
    long peakKilobytes;
};

// One run of the checker on file: its status, its output (standard output
// and error), and its peak resident size, all from the same child.
MeasuredRun checkMeasured(const std::string &file) {
    MeasuredRun run{-1, {}, 0};
    int fds[2];
    if (::pipe(fds) != 0) return run;
    const pid_t child = ::fork();
    // The child sends both outputs into the pipe and becomes the checker. If that fails, _exit
    // ends it without flushing stdio buffers copied from the parent, and the status 127 shows what
    // happened.
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(CHECKER_BINARY, CHECKER_BINARY, file.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's own writing end had to be closed first: while it is open, read() would not
    // report the end of the output.
    char buffer[4096];
    // Goes on reading after 64 KB are stored and drops the rest, so a checker that says too much
    // cannot block on the pipe or fill the test's memory.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        if (run.output.size() < 65536) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, so an earlier, larger run cannot raise the
    // figure. If fork failed, the status is still -1.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

// A sparse file of zero bytes after one song: the checker reads it through
// and says little, in memory that does not grow with the file. Plainly
// built, the file is too large for the finder (600 MB) and the bound is also
// absolute; under the sanitizer 32 MB, still four times what it may grow by.
TEST_F(CheckerCommand, MemoryStaysBoundedOnAHugeFile) {
    // 600 MB are 38400 pages, above the finder's 32768, so the refusal is expected too; 32 MB are
    // only 2048 pages.
    const long size = underSanitizer ? 32L << 20 : 600L << 20;
    const std::string small = dir + "/small.csv", huge = dir + "/huge.csv";
    testsupport::writeFile(small, header + goodLine());
    testsupport::writeFile(huge, header + goodLine());
    // Extending the file leaves a hole that reads as zero bytes, so it takes hardly any disk
    // space.
    ASSERT_EQ(::truncate(huge.c_str(), size), 0);
    const MeasuredRun baseline = checkMeasured(small);
    EXPECT_EQ(baseline.status, 0) << baseline.output;
    std::printf("checking %ld MB of zero bytes\n", size >> 20);
    // Flushed at once so that the message is seen before the long run begins.
    std::fflush(stdout);
    const MeasuredRun run = checkMeasured(huge);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("bytes after the last line feed"), std::string::npos) << run.output;
    // Half a gigabyte of zero bytes must not turn into a finding for each byte or page.
    EXPECT_LE(std::count(run.output.begin(), run.output.end(), '\n'), 6) << run.output;
    // Subtracting the small file's peak takes out what the program needs just to start, which
    // differs between builds.
    EXPECT_LE(run.peakKilobytes - baseline.peakKilobytes, 8L * 1024)
        << "kilobytes beyond a one-song file's " << baseline.peakKilobytes;
    if (!underSanitizer) {
        EXPECT_LE(run.peakKilobytes, 32L * 1024) << "kilobytes at most";
        EXPECT_NE(run.output.find("refuses to load it"), std::string::npos) << run.output;
    }
}

// A file that is no catalogue at all is named for what it is, in one line
// with the command that makes a catalogue of it, and nothing else is said.
TEST_F(CheckerCommand, NotACatalogueGetsOneLine) {
    const std::string list = "曲名,ヨミ,歌手,DAM\r\n恋の歌,こいのうた,桜井,1234\r\n";
    const struct {
        const char *name;
        std::string file;
        std::string said;
    } cases[] = {
        {"list.csv", "\xEF\xBB\xBF" + list,
         "not a catalogue but a song list (UTF-8 with a byte-order mark, its first row naming "
         "the columns, as a spreadsheet saves it); make a catalogue of it with: tunedeck-import "},
        {"list.csv", list,
         "not a catalogue but a song list (UTF-8, its first row naming the columns"},
        {"list.csv", testsupport::sjis(list),
         "not a catalogue but a song list (Shift-JIS, its first row naming the columns"},
        {"list.tsv", "title\tDAM\nA\t1\n", "not a catalogue but a song list (plain text"},
        {"tunedeck.csv", "\xFF\xFE" + std::string("t\0i\0", 4), "not a catalogue but UTF-16 text"},
        {"utf8.csv", header + "\"恋の歌\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",1,,,,,,,,,,\r\n",
         "not yet a catalogue: its text is UTF-8, and the finder reads Shift-JIS; convert it with: "
         "iconv -f UTF-8 -t CP932 "},
        {"bare.csv", "\"恋の歌\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",1,,,,,,,,,,\r\n",
         "not a catalogue: UTF-8 text with neither a catalogue's header nor a first row naming"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::writeFile(dir + "/" + c.name, c.file);
        const CheckerRun run = check(dir + "/" + c.name);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_TRUE(run.output.starts_with(dir + "/" + c.name + ": " + c.said)) << run.output;
    }
    // The import is never told to write over what it reads.
    testsupport::writeFile(dir + "/tunedeck.csv", list);
    EXPECT_NE(check(dir + "/tunedeck.csv").output.find("-o tunedeck-new.csv"), std::string::npos);
    // A catalogue whose header happens to say a column's name is a catalogue.
    const std::string named = "title" + std::string(133, ' ') + "\r\n" + goodLine();
    testsupport::writeFile(dir + "/named.csv", named);
    EXPECT_EQ(check(dir + "/named.csv").status, 0);
}

// The first line is the verdict and the fix; songs never listed and songs
// listed twice are said of a catalogue the finder reads whole, and leave the
// exit status to what it misreads.
TEST_F(CheckerCommand, TheFirstLineIsTheVerdict) {
    const struct {
        std::string file;
        int status;
        std::string first;
    } cases[] = {
        {header + goodLine() + goodLine(), 0, "a good catalogue: the finder reads all 2 songs"},
        {header + withNumbers(",,,,,,,,,") + goodLine("\"X\"") + goodLine("\"X\""), 0,
         "the finder reads all 3 songs, but 1 song has no number and can never be listed, 1 song "
         "is listed twice: add their numbers or remove them (below)"},
        {header + goodLine() + "\r\n", 1,
         "the finder misreads or drops part of it (1 finding below); mend those lines, or make the "
         "catalogue again from your song list with tunedeck-import"},
    };
    for (const auto &c : cases) {
        testsupport::writeFile(dir + "/t.csv", c.file);
        const CheckerRun run = check(dir + "/t.csv");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(run.output.starts_with(dir + "/t.csv: " + c.first + "\n")) << run.output;
    }
}

// Keeps the example in step with the checker: a change to either that brings a finding fails here.
TEST_F(CheckerCommand, TheSampleCatalogueIsClean) {
    const CheckerRun run = check(std::string(TUNEDECK_SOURCE_DIR) + "/examples/tunedeck.csv");
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
