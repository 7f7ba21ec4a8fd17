/*
 * Enters one criterion at a time through a scripted console and checks the escape sequences
 * written, the text stored, the criteria mask and whether a scan becomes due. Each case resets the
 * shared criteria and search state, queues one line of input or its end, makes the entry and
 * compares. The last test also replays the output into a model of the screen, because what stays
 * visible depends on the order of the writes.
 */
#include "app/criteria_entry.h"

#include "model/criteria.h"
#include "model/tables.h"
#include "model/texts.h"
#include "screen/frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/hint_lines.h"
#include "tests/support/screen_model.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

td::SearchState search;

void resetCriteria() {
    // Texts and mask are zeroed together, so a case cannot inherit a text without its bit or a bit
    // without its text.
    std::memset(&td::searchCriteria, 0, sizeof td::searchCriteria);
    search = {};
    fakeconsole::reset();
}

std::string hints() {
    return testsupport::hintLines(td::texts::entryHint1, td::texts::entryHint2);
}

} // namespace

// The opening bracket of a box is two columns wide, so typing starts two columns after the box:
// for key 1 the box is at row 2, column 10, and the typing at column 12.
TEST(CriteriaEntry, WritesHintsBlankBoxAndTypingPosition) {
    struct Case {
        char key;
        const char *box;
        const char *typing;
    } cases[] = {
        {'1', "\x1b[2;10H", "\x1b[2;12H"}, {'2', "\x1b[3;10H", "\x1b[3;12H"},
        {'3', "\x1b[4;10H", "\x1b[4;12H"}, {'4', "\x1b[2;49H", "\x1b[2;51H"},
        {'5', "\x1b[3;49H", "\x1b[3;51H"}, {'6', "\x1b[4;49H", "\x1b[4;51H"},
        {'7', "\x1b[5;10H", "\x1b[5;12H"}, {'8', "\x1b[5;49H", "\x1b[5;51H"},
    };
    for (const Case &c : cases) {
        resetCriteria();
        fakeconsole::pushLine("abc");
        td::enterCriterion(search, c.key);
        const std::string before = hints() + c.box + td::texts::emptyBox + c.typing;
        // The redraw of the row follows these bytes, so only the beginning is compared here, and
        // the cursor's resting place is checked at the end.
        EXPECT_EQ(fakeconsole::output().substr(0, before.size()), before) << c.key;
        EXPECT_TRUE(fakeconsole::output().ends_with("\x1b[25;80H")) << c.key;
        EXPECT_STREQ(td::criterion(c.key - '0').text, "abc");
    }
}

TEST(CriteriaEntry, MaskAndWhetherAScanIsDue) {
    // criterion typed, its text before, mask and rows before, the line typed
    // (nullopt: end of input) -> mask and rows after.
    using enum td::SearchRows;
    // The bits do not follow the criterion numbers: 4 is 0x10 but 7 is 0x08. Mask 0x11 thus means
    // criteria 1 and 4, and adding criterion 2 gives 0x13. Current rows stay current only where an
    // empty slot is filled beside a set one.
    struct Case {
        const char *what;
        int number;
        const char *before;
        std::uint8_t mask;
        td::SearchRows rows;
        // An empty line clears the text, while end of input keeps it; for a criterion already set,
        // both make a scan due.
        std::optional<const char *> line;
        std::uint8_t maskAfter;
        td::SearchRows rowsAfter;
    } cases[] = {
        {"first criterion", 1, "", 0x00, none, "Sky", 0x01, scanDue},
        {"number alone first", 8, "", 0x00, none, "123", 0x80, scanDue},
        {"added beside another", 2, "", 0x11, current, "a", 0x13, current},
        {"added beside another leaves a due scan due", 2, "", 0x11, scanDue, "a", 0x13, scanDue},
        {"number beside another", 8, "", 0x01, current, "123", 0x81, current},
        {"memo is bit 3", 7, "", 0x00, none, "m", 0x08, scanDue},
        {"artist is bit 4", 4, "", 0x01, current, "a", 0x11, current},
        {"retyped, same text", 1, "Sky", 0x01, current, "Sky", 0x01, scanDue},
        {"retyped beside another", 4, "x", 0x11, current, "y", 0x11, scanDue},
        {"cleared", 1, "Sky", 0x11, current, "", 0x10, scanDue},
        {"empty left empty leaves a due scan due", 3, "", 0x01, scanDue, "", 0x01, scanDue},
        {"empty left empty, none set", 3, "", 0x00, none, "", 0x00, none},
        {"blanks are a text", 5, "", 0x00, none, "  ", 0x20, scanDue},
        {"end of input keeps a set text", 1, "Sky", 0x01, current, std::nullopt, 0x01, scanDue},
        {"end of input keeps an empty text", 2, "", 0x01, scanDue, std::nullopt, 0x01, scanDue},
    };
    for (const Case &c : cases) {
        resetCriteria();
        // Text, mask and rows are planted directly, so a case does not depend on earlier entries
        // having worked.
        std::strcpy(td::criterion(c.number).text, c.before);
        td::searchCriteria.criteriaMask = c.mask;
        search.rows = c.rows;
        if (c.line)
            fakeconsole::pushLine(*c.line);
        else
            fakeconsole::pushEndOfInput();
        td::enterCriterion(search, '0' + c.number);
        EXPECT_EQ(td::searchCriteria.criteriaMask, c.maskAfter) << c.what;
        EXPECT_EQ(search.rows, c.rowsAfter) << c.what;
        EXPECT_STREQ(td::criterion(c.number).text, c.line ? *c.line : c.before) << c.what;
    }
}

TEST(CriteriaEntry, TextIsCutToTheSlot) {
    struct Case {
        int number;
        std::size_t kept;
    } cases[] = {{1, 39}, {6, 39}, {7, 63}, {8, 19}};
    // Of the 100 characters typed, criterion 7 keeps 63 and criterion 8 keeps 19, not counting the
    // terminating zero.
    for (const Case &c : cases) {
        resetCriteria();
        fakeconsole::pushLine(std::string(100, 'x'));
        td::enterCriterion(search, '0' + c.number);
        EXPECT_EQ(std::strlen(td::criterion(c.number).text), c.kept) << c.number;
    }
}

TEST(CriteriaEntry, ItsRowIsDrawnWholeAfterwards) {
    // The echo of a long text ran over the box's end and the next label;
    // afterwards the row shows both labels and both boxes, each text cut to
    // its box's 24 columns on a character boundary.
    using testsupport::sjis;
    // In the second case the letter and eleven kana fill 23 columns; a twelfth kana would need
    // columns 24 and 25, so a blank ends the box. The stored text still keeps all 27 bytes.
    struct Case {
        const char *what;
        char key;
        std::string typed;     // Shift-JIS
        std::string neighbour; // the other box's criterion, Shift-JIS
        int row;
        std::string shown; // the row, UTF-8
    } cases[] = {
        {"a long text in a left box", '1', std::string(39, 'x'), sjis("夜"), 2,
         "1>歌     【" + std::string(24, 'x') + "】4>名前     【夜                      】    "},
        {"cut before a double-byte character", '4', "a" + sjis("あいうえおかきくけこさしす"),
         "left", 2,
         "1>歌     【left                    】4>名前     【aあいうえおかきくけこさ "
         "】    "},
        {"the memo box", '7', sjis("メモ"), "123", 5,
         "7>メモ   【メモ                    】8>逆引き   【123                     】    "},
    };
    for (const Case &c : cases) {
        resetCriteria();
        testsupport::ScreenModel screen;
        td::drawScreen();
        const int number = c.key - '0';
        // Boxes 1 and 4 share a row, as do 7 and 8. The neighbour's text is set after drawScreen,
        // so it can reach the screen only through the redraw that follows the entry.
        const int other = number == 1 ? 4 : number == 4 ? 1 : 8;
        std::strcpy(td::criterion(other).text, c.neighbour.c_str());
        fakeconsole::pushLine(c.typed);
        td::enterCriterion(search, c.key);
        // The console's echo, and more, where the typing began.
        std::string out = fakeconsole::output();
        const std::string typing = number == 4   ? "\x1b[2;51H"
                                   : number == 1 ? "\x1b[2;12H"
                                                 : "\x1b[5;12H";
        const std::size_t at = out.find(typing);
        ASSERT_NE(at, std::string::npos) << c.what;
        // The echo has to go in before the redraw for the redraw to repair it. In the first case
        // 39 letters and ### run from column 12 to column 53, over the box's end, the next label
        // and the start of the next box.
        out.insert(at + typing.size(), c.typed + "###");
        screen.feed(out);
        EXPECT_EQ(screen.row(c.row), c.shown) << c.what << "\n" << screen.dump();
        // A scroll during the entry would carry this line off row 1.
        EXPECT_EQ(screen.row(1), std::string(80, '=')) << c.what;
        EXPECT_STREQ(td::criterion(number).text, c.typed.c_str()) << c.what;
    }
}
