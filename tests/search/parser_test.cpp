/*
 * Parses single catalogue lines and checks what lands in each field of the record. A line consists
 * of eight quoted text columns, ten number columns and a memo that takes everything after the
 * eighteenth separator, commas and quotes included. A text column ends only at a quote followed by
 * a comma, and stored text is cut to the size of its field. A line that ends before its eighteenth
 * separator gives an empty record.
 */
#include "search/parser.h"

#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using searchtest::text;
using testsupport::sjis;

namespace {

// Each column comes with its separator, so this can follow a first column and its comma to
// complete the eight text columns.
const std::string sevenEmpty = R"("","","","","","","",)";
// Ten separators in a row are ten empty numbers. The last one closes the tenth number, so whatever
// is appended next is the memo.
const std::string noNumbers = ",,,,,,,,,,";
// Ten number columns with their separators, the first given.
std::string numbers(const std::string &first) {
    return first + noNumbers;
}

// Copies the record out, so each call starts from a freshly filled one and nothing carries over
// between cases.
td::CatalogueLine parse(const std::string &line) {
    td::CatalogueLine record;
    std::memset(&record, 'Z', sizeof record); // every field must be written
    td::parseCatalogueLine(line.c_str(), record);
    return record;
}

// Looks at the first two text columns, two later ones, all the numbers and the memo. With the
// record filled with Z beforehand, a field the parser had not emptied would not read as empty.
void expectEmptyRecord(const td::CatalogueLine &r) {
    EXPECT_EQ(text(r.title), "");
    EXPECT_EQ(text(r.titleReading1), "");
    EXPECT_EQ(text(r.artistReading2), "");
    EXPECT_EQ(text(r.column8), "");
    for (const auto &n : r.numbers)
        EXPECT_EQ(text(n), "");
    EXPECT_EQ(text(r.memo), "");
}

} // namespace

// Covers how one text column is stored and where it ends. In "a"b" the second quote is followed by
// b, so the column goes on to the quote before the comma. ソ, 表 and 能 each end in the byte 5C,
// which must be stored like any other.
TEST(Parser, TextColumns) {
    // With its quotes this column is 47 bytes long. The field keeps 39: the opening quote and 38
    // letters, without the closing quote.
    const std::string fortyFive(45, 'x');
    // 37 letters and two quotes are exactly 39 bytes, the longest column that is kept whole.
    const std::string thirtySeven(37, 'y');
    const std::string kanji38 =
        sjis("漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字");
    struct Case {
        const char *what;
        std::string column; // the first column as written, before its separator
        std::string title;  // as stored
    } cases[] = {
        {"quotes kept", "\"Blue Sky\"", "\"Blue Sky\""},
        {"inner comma", "\"a,b\"", "\"a,b\""},
        {"inner quote not followed by a comma", "\"a\"b\"", "\"a\"b\""},
        {"doubled quote stays two", "\"a\"\"b\"", "\"a\"\"b\""},
        {"45 bytes between quotes cut to 39", "\"" + fortyFive + "\"",
         "\"" + fortyFive.substr(0, 38)},
        {"39 bytes with quotes kept whole", "\"" + thirtySeven + "\"", "\"" + thirtySeven + "\""},
        {"empty text column", "\"\"", "\"\""},
        {"cut inside a double-byte character keeps the lone lead byte", "\"" + kanji38 + "\"",
         ("\"" + kanji38).substr(0, 39)},
        {"trail byte 0x5C", "\"" + sjis("ソ表能") + "\"", "\"" + sjis("ソ表能") + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The odd column comes first, and the columns after it are checked too, so a wrong end or
        // a cut that shifted the rest of the line would show.
        td::CatalogueLine r = parse(c.column + "," + sevenEmpty + numbers("1") + "memo");
        EXPECT_EQ(text(r.title), c.title);
        EXPECT_EQ(text(r.titleReading1), "\"\"");
        EXPECT_EQ(text(r.column8), "\"\"");
        EXPECT_EQ(text(r.numbers[0]), "1");
        EXPECT_EQ(text(r.memo), "memo");
    }
}

// In "T",,"R2", the second column starts at the second comma and runs to the next quote followed
// by a comma, so it becomes ,"R2" and one more column is needed to reach eight. In "T" ,"R1", a
// space follows the quote after T, so both texts make up the title. A number has room for 9 bytes;
// a longer one is stored as empty, not cut.
TEST(Parser, WholeLines) {
    struct Case {
        const char *what;
        std::string line;
        std::string title, titleReading1, column8;
        // Slots not given in a case are empty strings, so they state that the parser must leave
        // those numbers empty.
        std::array<std::string, 10> numbers;
        std::string memo;
    } cases[] = {
        {"every column in its field",
         R"("T","R1","R2","A","AR1","AR2","C7","C8",1,22,333,4444,55555,666666,7777777,88888888,999999999,0,the memo)",
         "\"T\"",
         "\"R1\"",
         "\"C8\"",
         {"1", "22", "333", "4444", "55555", "666666", "7777777", "88888888", "999999999", "0"},
         "the memo"},
        {"memo with commas and quotes",
         R"("T","","","","","","","",,5,,,,,,,,,a,"b",c")",
         "\"T\"",
         "\"\"",
         "\"\"",
         {"", "5"},
         R"(a,"b",c")"},
        {"ten empty numbers",
         "\"T\"," + sevenEmpty + noNumbers + "m",
         "\"T\"",
         "\"\"",
         "\"\"",
         {},
         "m"},
        {"a column written as nothing takes the next one with it",
         R"("T",,"R2","A","AR1","AR2","C7","C8","X",)" + numbers("1") + "m",
         "\"T\"",
         ",\"R2\"",
         "\"X\"",
         {"1"},
         "m"},
        {"a closing quote not followed by the comma runs on",
         R"("T" ,"R1",)" + sevenEmpty + numbers("") + "x,y",
         "\"T\" ,\"R1\"",
         "\"\"",
         "\"\"",
         {},
         "x,y"},
        {"memo cut to 63 bytes",
         "\"T\"," + sevenEmpty + noNumbers + std::string(70, 'm'),
         "\"T\"",
         "\"\"",
         "\"\"",
         {},
         std::string(63, 'm')},
        {"number of 9 bytes kept",
         "\"T\"," + sevenEmpty + "123456789,,,,,,,,,," + "m",
         "\"T\"",
         "\"\"",
         "\"\"",
         {"123456789"},
         "m"},
        {"a number over 9 bytes is no number; the others and the memo stay",
         "\"T\"," + sevenEmpty + "1234567890,22,,,,,,,,123456789012," + "m",
         "\"T\"",
         "\"\"",
         "\"\"",
         {"", "22"},
         "m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        td::CatalogueLine r = parse(c.line);
        EXPECT_EQ(text(r.title), c.title);
        EXPECT_EQ(text(r.titleReading1), c.titleReading1);
        EXPECT_EQ(text(r.column8), c.column8);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(text(r.numbers[i]), c.numbers[i]) << "slot " << i;
        EXPECT_EQ(text(r.memo), c.memo);
    }
}

TEST(Parser, LineOf255BytesIsParsedWhole) {
    // Eight text columns of 26 bytes: 8 * 27 = 216 bytes, ten numbers and their
    // separators 14 bytes, so 25 bytes of memo make 255.
    std::string l;
    for (char c = 'a'; c < 'a' + 8; ++c)
        l += "\"" + std::string(24, c) + "\",";
    l += "1234,,,,,,,,,,";
    // The exclamation mark is byte 255. Finding it in the memo shows that the last byte of the
    // line was read.
    l += std::string(24, 'm') + "!";
    // Guards the sum above, so a change to the columns cannot quietly turn this into a test of
    // another length.
    ASSERT_EQ(l.size(), 255u);
    td::CatalogueLine r = parse(l);
    EXPECT_EQ(text(r.title), "\"" + std::string(24, 'a') + "\"");
    EXPECT_EQ(text(r.column8), "\"" + std::string(24, 'h') + "\"");
    EXPECT_EQ(text(r.numbers[0]), "1234");
    EXPECT_EQ(text(r.memo), std::string(24, 'm') + "!");
}

// A line that breaks off must not leave a half-filled record: even a title that could be read is
// expected to be empty. In the last case no quote follows the word open, so that column swallows
// the rest of the line and no numbers are found.
TEST(Parser, LinesItCannotTakeWholeGiveAnEmptyRecord) {
    const char *cases[] = {
        "",
        "\"",
        "\"T\"",
        "\"T\",",
        R"("T","","","","","","","")",            // ends inside the last text column
        R"("T","","","","","","","",1,2,3,4,5)",  // ends before its eighteenth separator
        R"("T","","","","","","","",1,,,,,,,,,)", // nine number separators only
        R"("T","","","","","","","open,1,2,3,4,5,6,7,8,9,0,m)", // a text column never closed
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        expectEmptyRecord(parse(c));
    }
}
