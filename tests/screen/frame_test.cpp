// The fixed screen: what each drawing shows, and the byte streams that matter.
#include "screen/frame.h"

#include "model/criteria.h"
#include "model/tables.h"
#include "model/texts.h"
#include "tests/support/fake_console.h"
#include "tests/support/hint_lines.h"
#include "tests/support/screen_model.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using testsupport::ScreenModel;
using testsupport::sjis;

namespace {

const std::string rule(80, '=');
const std::string blank80(80, ' ');

// Pads by bytes after converting, because in Shift-JIS a character takes as many bytes as screen
// columns. "1>歌" is 4 bytes, so a width of 9 adds 5 spaces. The text must not be wider than the
// field: the subtraction would wrap around and the string constructor would throw.
std::string pad(const std::string &utf8, std::size_t columns) {
    std::string s = sjis(utf8);
    return s + std::string(columns - s.size(), ' ');
}

ScreenModel screenOf(const std::string &stream) {
    ScreenModel screen;
    screen.feed(stream);
    return screen;
}

// The fake console and the search criteria are global, so both are reset before each test;
// otherwise output or box texts from one test would show up in the next.
class Frame : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeconsole::reset();
        std::memset(&td::searchCriteria, 0, sizeof td::searchCriteria);
    }
};

} // namespace

TEST_F(Frame, DrawScreenFollowsTheScreenMap) {
    // Over a screen full of something else, which it must clear first.
    ScreenModel screen;
    // Fills all 25 rows in reverse video, so the drawing has to remove the attribute as well as
    // the characters. The attribute is switched off again before drawScreen runs.
    std::string before = "\x1b[7m";
    for (int row = 1; row <= 25; ++row)
        before += "\x1b[" + std::to_string(row) + ";1H" + std::string(80, '#');
    screen.feed(before + "\x1b[m");
    td::drawScreen();
    screen.feed(fakeconsole::output());
    SCOPED_TRACE(screen.dump());
    // The brackets are two columns wide each, so a box covers 2 + 24 + 2 = 28 columns. A panel row
    // is then 9 + 28 + 11 + 28 + 4 = 80.
    const std::string box = "【" + std::string(24, ' ') + "】";
    struct PanelRow {
        int row;
        const char *left;
        const char *right;
    } panel[] = {{2, "1>歌", "4>名前"},
                 {3, "2>歌読１", "5>名前読１"},
                 {4, "3>歌読２", "6>名前読２"},
                 {5, "7>メモ", "8>逆引き"}};
    for (const PanelRow &p : panel) {
        // bytes() is compared with Shift-JIS and text() with UTF-8, so only the expected values
        // for bytes() go through pad.
        EXPECT_EQ(screen.bytes(p.row, 1, 9), pad(p.left, 9)) << p.row;
        EXPECT_EQ(screen.text(p.row, 10, 28), box) << p.row;
        EXPECT_EQ(screen.bytes(p.row, 38, 11), pad(p.right, 11)) << p.row;
        EXPECT_EQ(screen.text(p.row, 49, 28), box) << p.row;
        EXPECT_EQ(screen.text(p.row, 77, 4), "    ") << p.row;
    }
    for (int row : {1, 6, 22})
        EXPECT_EQ(screen.row(row), rule) << row;
    const char *names[] = {"X2000", "DAM",    "Joysound", "Prologue21", "BeMAX'S",
                           "GIGA",  "U-KARA", "DAM-C2",   "NET70000",   "孫悟空"};
    for (int row = 7; row <= 21; ++row) {
        EXPECT_EQ(screen.text(row, 1, 63), std::string(63, ' ')) << row;
        EXPECT_EQ(screen.text(row, 64, 1), "|") << row;
        // Rows 7 to 16 carry the ten names, row 7 taking names[0]; rows 17 to 21 have only the
        // separator. The padding is counted on the Shift-JIS form: " :孫悟空" takes 8 columns there,
        // though its UTF-8 form is 11 bytes long.
        std::string column = row <= 16 ? std::string(" :") + names[row - 7] : "";
        EXPECT_EQ(screen.text(row, 65, 16), column + std::string(16 - sjis(column).size(), ' '))
            << row;
    }
    for (int row = 23; row <= 25; ++row)
        EXPECT_EQ(screen.row(row), blank80) << row;
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(screen.reverseMask(row), std::string(80, '.'));
    EXPECT_EQ(screen.cursorRow(), 25);
    EXPECT_EQ(screen.cursorColumn(), 80);
    // Output that reaches the bottom right corner can push the screen up by a line, which would
    // shift every row checked above.
    EXPECT_EQ(screen.scrolls(), 0);
    EXPECT_TRUE(screen.unknownSequences().empty());
}

TEST_F(Frame, DrawScreenLeavesTheCriteriaAlone) {
    // Drawing writes no search state: emptying the boxes at start is the
    // search's (startSearching).
    for (int n = 1; n <= 8; ++n)
        std::strcpy(td::criterion(n).text, "x");
    // SetUp left everything zero, so the texts and the mask are given other values first; a
    // drawing that cleared them would otherwise go unnoticed.
    td::searchCriteria.criteriaMask = 0xFF;
    td::drawScreen();
    for (int n = 1; n <= 8; ++n)
        EXPECT_STREQ(td::criterion(n).text, "x") << n;
    EXPECT_EQ(td::searchCriteria.criteriaMask, 0xFF);
}

TEST_F(Frame, HintPairsOverwriteEachOther) {
    struct Pair {
        void (*show)();
        const char *first;
        const char *second;
    } pairs[] = {
        {td::showMainHints, "[TAB]:通信カラオケ選択 [1～8]:検索項目入力",
         "[RET]:送信 [SPACE]:検索 [s]:再検索 [q]:終了"},
        {td::showEntryHints, "あ～:部分一致", "\"あ～:先頭一致"},
        {td::showMenuHints, "[SPACE]:選択/選択解除", "[TAB]:選択終了"},
    };
    // Each pair is shown after each pair, itself included, which makes nine combinations. A short
    // hint after a long one is the telling case, as the rest of the long one must vanish.
    for (const Pair &before : pairs) {
        for (const Pair &p : pairs) {
            td::drawScreen();
            before.show();
            // Drops the bytes of the drawing and of the earlier hints, so that the stream compared
            // is that of the second call alone.
            fakeconsole::clearOutput();
            p.show();
            const std::string stream = fakeconsole::output();
            EXPECT_EQ(stream, testsupport::hintLines(sjis(p.first), sjis(p.second)));
            // The sequence is played again from the start, because the screen model needs the
            // earlier output that was dropped for the byte comparison.
            fakeconsole::reset();
            td::drawScreen();
            before.show();
            p.show();
            ScreenModel screen = screenOf(fakeconsole::output());
            EXPECT_EQ(screen.bytes(23, 1, 80), pad(p.first, 80)) << p.first;
            EXPECT_EQ(screen.bytes(24, 1, 80), pad(p.second, 80)) << p.second;
            EXPECT_EQ(screen.cursorRow(), 25);
            EXPECT_EQ(screen.cursorColumn(), 80);
            fakeconsole::reset();
        }
    }
}

TEST_F(Frame, ClearResultAreaBlanksColumnsOneTo63Only) {
    td::drawScreen();
    // Something in every cell of the result area and of row 25 first.
    std::string fill;
    // A missing column in the cursor sequence means column 1, and so does the 0 used for row 25.
    // The 63 characters stop just before the separator in column 64.
    for (int row = 7; row <= 21; ++row)
        fill += "\x1b[" + std::to_string(row) + ";H" + std::string(63, '#');
    fill += "\x1b[25;0H" + std::string(40, '#');
    ScreenModel screen;
    screen.feed(fakeconsole::output());
    screen.feed(fill);
    // A copy of the whole screen, kept as the reference for the cells that must not change.
    const ScreenModel before = screen;

    fakeconsole::clearOutput();
    td::clearResultArea();
    // The area is blanked with 63 written spaces per row. Erasing to the end of the line would
    // also take away the separator and the machine names.
    std::string expected;
    for (int row = 7; row <= 21; ++row)
        expected += "\x1b[" + std::to_string(row) + ";H" + std::string(63, ' ');
    expected += "\x1b[25;80H";
    EXPECT_EQ(fakeconsole::output(), expected);

    screen.feed(fakeconsole::output());
    for (int row = 1; row <= 25; ++row) {
        // Inside the area the 17 columns from 64 to 80 must stay as they were; outside it the
        // whole row must, including the characters put on row 25.
        if (row >= 7 && row <= 21) {
            EXPECT_EQ(screen.text(row, 1, 63), std::string(63, ' ')) << row;
            EXPECT_EQ(screen.bytes(row, 64, 17), before.bytes(row, 64, 17)) << row;
        } else {
            EXPECT_EQ(screen.bytes(row, 1, 80), before.bytes(row, 1, 80)) << row;
        }
    }
}

TEST_F(Frame, TooManyResultsLeavesTheCursorBehindTheText) {
    td::drawScreen();
    td::clearResultArea();
    fakeconsole::clearOutput();
    td::showTooManyResults();
    // Unlike clearResultArea, the stream ends with the text and has no move to row 25, column 80.
    EXPECT_EQ(fakeconsole::output(), "\x1b[7;0H" + sjis("検索件数が100件を越えました") +
                                         "\x1b[8;0H" + sjis("検索条件を変更して下さい"));
    ScreenModel screen = screenOf(fakeconsole::output());
    // The message takes 27 columns, so three blanks follow within the 30 compared.
    EXPECT_EQ(screen.text(7, 1, 30), "検索件数が100件を越えました   ");
    EXPECT_EQ(screen.text(8, 1, 24), "検索条件を変更して下さい");
    EXPECT_EQ(screen.cursorRow(), 8);
    // The second message fills columns 1 to 24, which leaves the cursor on 25.
    EXPECT_EQ(screen.cursorColumn(), 25);
}
