// One page of results: the lines, the highlight and what each step redraws.
#include "screen/page_view.h"

#include "model/tables.h"
#include "model/texts.h"
#include "screen/frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/screen_model.h"
#include "tests/support/sjis.h"
#include "tests/support/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testsupport::ScreenModel;
using testsupport::sjis;

namespace {

// The quotes are part of the field's text and count toward its columns: titleOf(7) is 8 bytes
// long.
std::string titleOf(int i) {
    return "\"Song " + std::to_string(i) + "\"";
}
std::string artistOf(int i) {
    return "\"Singer " + std::to_string(i) + "\"";
}

// n rows with their sentinel at n; the rows after it hold leftovers.
void fillTable(int n) {
    // Rows are made for the whole table, not just for n, so a drawing that ran past the sentinel
    // would print a plausible line and fail the comparison.
    std::vector<testsupport::ResultRow> rows;
    for (int i = 0; i < td::resultRows; ++i)
        rows.push_back(
            {.title = titleOf(i), .artist = artistOf(i), .mark = static_cast<char>('0' + i % 3)});
    testsupport::setResults(rows, static_cast<std::size_t>(n));
}

// s must not be longer than width: the subtraction is unsigned, so a longer s would ask for an
// enormous run of blanks and throw.
std::string padded(const std::string &s, std::size_t width) {
    return s + std::string(width - s.size(), ' ');
}

// The 63 columns of table row i.
std::string line(int i) {
    // 1 blank, 1 mark, a colon, 36 for the title, a colon and 23 for the artist make 63.
    return std::string(" ") + static_cast<char>('0' + i % 3) + ":" + padded(titleOf(i), 36) + ":" +
           padded(artistOf(i), 23);
}

// The column is left empty, which a terminal takes as column 1.
std::string at(int screenRow) {
    return "\x1b[" + std::to_string(screenRow) + ";H";
}
// The bottom right cell of the 80 by 25 screen, where the cursor is left after a step that draws.
const std::string park = "\x1b[25;80H";

// Row r of a page stands on screen row 7 + r, so the 15 rows cover 7 to 21. They are overwritten
// with 63 blanks, not erased, which leaves columns 64 to 80 alone.
std::string clearStream() {
    std::string s;
    for (int row = 7; row <= 21; ++row)
        s += at(row) + std::string(63, ' ');
    return s + park;
}

class PageView : public ::testing::Test {
  protected:
    void SetUp() override { fakeconsole::reset(); }
    // The result table is global, so it is put back for the next test. The count is set after the
    // memset, since the zero left there would mean "nothing found" and not "no search yet".
    void TearDown() override {
        std::memset(&td::resultTable, 0, sizeof td::resultTable);
        td::resultTable.resultCount = -1;
    }
    // row is the highlighted row within the page, 0 to 14, and page counts from 0, so the table
    // index is page * 15 + row. The result is the row highlighted afterwards.
    std::int16_t move(int row, int delta, int page) {
        return td::moveHighlight(static_cast<std::int16_t>(row), static_cast<std::int16_t>(delta),
                                 static_cast<std::int16_t>(page));
    }
};

} // namespace

// A refused step returns the row it came from and writes nothing, not even the parking sequence.
// On the short page, row 4 of page 1 is index 19, the last of 20; one further down is the sentinel
// at 20.
TEST_F(PageView, StepsThatDrawNothing) {
    struct Case {
        const char *what;
        int count;
        int row, delta, page;
        int result;
    } cases[] = {
        {"no search yet", -1, 0, 0, 0, 0},
        {"no search yet, down", -1, 3, 1, 0, 0},
        {"nothing found", 0, 0, 0, 0, 0},
        {"nothing found, next page", 0, 0, 0, 1, 0},
        {"up on row 0 of page 0", 40, 0, -1, 0, 0},
        {"down past row 14", 40, 14, 1, 0, 14},
        {"down onto the sentinel of a short page", 20, 4, 1, 1, 4},
        {"the empty page after a full one", 15, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        fillTable(c.count < 0 ? 0 : c.count);
        // Written after the fill because -1 cannot be passed as the place of a sentinel.
        td::resultTable.resultCount = static_cast<std::int16_t>(c.count);
        fakeconsole::reset();
        EXPECT_EQ(move(c.row, c.delta, c.page), c.result) << c.what;
        EXPECT_EQ(fakeconsole::output(), "") << c.what;
    }
}

// 15 rows fill page 0 exactly, so page 1 starts on the sentinel. A step down from there blanks the
// area, while a step of 0 on the same page draws nothing. The cursor is parked twice, once by the
// blanking and once at the end of the step.
TEST_F(PageView, DownOnTheEmptyPageBlanksTheArea) {
    fillTable(15);
    EXPECT_EQ(move(0, 1, 1), 0);
    EXPECT_EQ(fakeconsole::output(), clearStream() + park);
}

// The old row is rewritten plain first, which takes its highlight away, then the new one in
// reverse. On page 2, rows 3 and 2 are table rows 33 and 32, on screen rows 10 and 9.
TEST_F(PageView, StepInsideAPageRewritesTwoRows) {
    fillTable(40);
    EXPECT_EQ(move(5, 1, 0), 6);
    EXPECT_EQ(fakeconsole::output(),
              at(12) + line(5) + at(13) + "\x1b[7m" + line(6) + "\n\x1b[m" + park);
    fakeconsole::reset();
    EXPECT_EQ(move(3, -1, 2), 2);
    EXPECT_EQ(fakeconsole::output(),
              at(10) + line(33) + at(9) + "\x1b[7m" + line(32) + "\n\x1b[m" + park);
}

TEST_F(PageView, TargetZeroDrawsThePageUpToTheSentinel) {
    fillTable(7);
    ScreenModel screen;
    // The area is filled with # beforehand, so that a row the drawing never touches can be told
    // from one it blanks.
    std::string marks;
    for (int row = 7; row <= 21; ++row)
        marks += at(row) + std::string(63, '#');
    screen.feed(marks);

    EXPECT_EQ(move(0, 0, 0), 0);
    // With a step of 0 the old and the new row are the same, so row 0 is written plain and then
    // again in reverse; the second writing is the one that stays.
    std::string expected = at(7) + line(0) + at(7) + "\x1b[7m" + line(0) + "\n\x1b[m";
    for (int r = 1; r <= 6; ++r)
        expected += at(7 + r) + line(r);
    EXPECT_EQ(fakeconsole::output(), expected + park);

    screen.feed(fakeconsole::output());
    for (int r = 0; r < 7; ++r)
        EXPECT_EQ(screen.text(7 + r, 1, 63), line(r)) << r;
    for (int row = 14; row <= 21; ++row)
        EXPECT_EQ(screen.text(row, 1, 63), std::string(63, '#')) << "kept: " << row;
    // The highlight covers the 63 columns of the line and ends before the 17 to its right.
    EXPECT_EQ(screen.reverseMask(7), std::string(63, '#') + std::string(17, '.'));
    for (int row = 8; row <= 25; ++row)
        EXPECT_EQ(screen.reverseMask(row), std::string(80, '.')) << row;
    EXPECT_EQ(screen.cursorRow(), 25);
    EXPECT_EQ(screen.cursorColumn(), 80);
    EXPECT_EQ(screen.scrolls(), 0);
    EXPECT_TRUE(screen.unknownSequences().empty());
}

// Landing on row 0 draws the whole page, even from the row just below. Row 1, table index 16, is
// therefore written twice: once to lose its highlight and once with the rest.
TEST_F(PageView, UpFromRowOneRedrawsThePage) {
    fillTable(40);
    EXPECT_EQ(move(1, -1, 1), 0);
    std::string expected = at(8) + line(16) + at(7) + "\x1b[7m" + line(15) + "\n\x1b[m";
    for (int r = 1; r <= 14; ++r)
        expected += at(7 + r) + line(15 + r);
    EXPECT_EQ(fakeconsole::output(), expected + park);
}

// Landing on row 14 also draws the rest of the page, after the highlighted row and from the top
// down.
TEST_F(PageView, TargetFourteenDrawsRowsZeroToThirteen) {
    // The key loop's Up from the empty page after a full one: back to page 0, row 14.
    fillTable(15);
    EXPECT_EQ(move(14, 0, 0), 14);
    std::string expected = at(21) + line(14) + at(21) + "\x1b[7m" + line(14) + "\n\x1b[m";
    for (int r = 0; r <= 13; ++r)
        expected += at(7 + r) + line(r);
    EXPECT_EQ(fakeconsole::output(), expected + park);
    ScreenModel screen;
    screen.feed(fakeconsole::output());
    EXPECT_EQ(screen.reverseMask(21), std::string(63, '#') + std::string(17, '.'));
    EXPECT_EQ(screen.scrolls(), 0) << "the line feed on row 21 must not scroll";
}

// The title keeps 36 of its 39 bytes and the artist 22 of its 30, followed by a blank, so both
// lose their closing quote and the line is still 63 wide.
TEST_F(PageView, LineCutsAndWidths) {
    td::ResultRecord r{};
    std::strcpy(r.orderMark, "7");
    std::string title = "\"" + std::string(37, 't') + "\"";  // 39 bytes
    std::string artist = "\"" + std::string(28, 'a') + "\""; // 30 bytes
    std::strcpy(r.title, title.c_str());
    std::strcpy(r.artist, artist.c_str());
    td::drawResultRow(r);
    const std::string out = fakeconsole::output();
    EXPECT_EQ(out, " 7:" + title.substr(0, 36) + ":" + artist.substr(0, 22) + " ");
    EXPECT_EQ(out.size(), 63u);
    EXPECT_STREQ(r.title, title.c_str()) << "the stored row keeps its text";
    EXPECT_STREQ(r.artist, artist.c_str());
}

// 35 letters and a two-byte character make 37 bytes, so the cut at 36 leaves the lead byte alone.
// The colon after it is no valid trail byte, so the columns behind it stay in place.
TEST_F(PageView, DoubleByteCharacterStraddlingTheCutIsCutInTwo) {
    td::ResultRecord r{};
    std::strcpy(r.orderMark, "0");
    std::string title = std::string(35, 'x') + sjis("あ"); // the 36th byte is the lead byte
    std::strcpy(r.title, title.c_str());
    std::strcpy(r.artist, sjis("孫悟空").c_str());
    td::drawResultRow(r);
    EXPECT_EQ(fakeconsole::output(),
              " 0:" + title.substr(0, 36) + ":" + padded(sjis("孫悟空"), 23));
    ScreenModel screen;
    screen.feed(fakeconsole::output());
    EXPECT_EQ(screen.text(1, 39, 2), " :") << "a lone lead byte is one cell";
    EXPECT_EQ(screen.text(1, 41, 6), "孫悟空");
}

// Each control byte becomes one blank, so the widths hold and no escape sequence reaches the
// terminal. The trail byte 5C of ソ and 表 must pass unchanged.
TEST_F(PageView, ControlBytesOfTheCatalogueShowAsBlanks) {
    td::ResultRecord r{};
    std::strcpy(r.orderMark, "1");
    std::string title = "\"\x1b]0;owned\a\r" + sjis("ソ表") + "\x7f\"";
    std::strcpy(r.title, title.c_str());
    // After its NUL the field holds leftovers, which are no text.
    std::memcpy(r.artist, "\"\t\n\"\0\x1b[2Jjunk", 14);
    td::ResultRecord stored = r;
    td::drawResultRow(r);
    EXPECT_EQ(fakeconsole::output(), " 1:" + padded("\" ]0;owned  " + sjis("ソ表") + " \"", 36) +
                                         ":" + padded("\"  \"", 23));
    EXPECT_EQ(std::memcmp(&r, &stored, sizeof r), 0) << "the stored row stays as it is";
}

// The missing mark still takes its column, which keeps the colon in column 3.
TEST_F(PageView, EmptyMarkIsTwoBlanks) {
    td::ResultRecord r{};
    std::strcpy(r.title, "\"t\"");
    td::drawResultRow(r);
    EXPECT_EQ(fakeconsole::output().substr(0, 4), "  :\"");
}
