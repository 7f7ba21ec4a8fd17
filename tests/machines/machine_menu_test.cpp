/*
 * Drives the machine menu through a fake console: a test queues keys or toggles machines directly,
 * then compares the marks, mask and count in td::machineTable and the exact bytes drawn. The table
 * and the console are shared by the whole process, so a test calls resetMachines() before it sets
 * up a choice. The expected screen is built here by column() rather than taken from the menu's own
 * drawing.
 */
#include "machines/machine_menu.h"

#include "model/tables.h"
#include "model/texts.h"
#include "tests/support/fake_console.h"
#include "tests/support/hint_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr int X2000 = 0, DAM = 1, Joysound = 2;

void resetMachines() {
    std::memset(&td::machineTable, 0, sizeof td::machineTable);
    fakeconsole::reset();
}

// A zero byte means "not chosen" and is shown as '.', so the expected marks can be written as
// plain ten-character literals.
std::string marks() {
    std::string s;
    for (auto &m : td::machineTable.orderMarks)
        s += m[0] ? m[0] : '.';
    return s;
}

// The column as drawMachineMenu writes it, highlight on row `lit` (none for td::noHighlight).
std::string column(int lit) {
    std::string s;
    for (int i = 0; i < 10; ++i) {
        // Machine i stands on screen row 7 + i at column 65, so machine 9 is on row 16.
        s += "\x1b[" + std::to_string(7 + i) + ";65H";
        // Built from a count and a character, because a mark of 0 has to stay in the string as a
        // byte of its own.
        std::string line(1, td::machineTable.orderMarks[i][0]);
        line += ":";
        line += td::texts::machineNames[i];
        s += i == lit ? "\x1b[7m" + line + "\n\x1b[m" : line + "\n";
        s += "\x1b[25;80H";
    }
    return s;
}

} // namespace

TEST(MachineMenu, MarksFollowTheOrderOfChoosing) {
    resetMachines();
    struct Step {
        int machine;
        const char *marks;
        std::uint16_t mask;
        int count;
    } steps[] = {
        {DAM, ".0........", 0x002, 1},   {Joysound, ".01.......", 0x006, 2},
        {X2000, "201.......", 0x007, 3}, {DAM, "1.0.......", 0x005, 2},
        {DAM, "120.......", 0x007, 3},   {Joysound, "01........", 0x003, 2},
    };
    // The steps build on one another. At "201......." Joysound holds 1 and X2000 holds 2; taking
    // DAM (0) away moves both down by one, giving "1.0.......", and the mask goes from 0x007 to
    // 0x005. Choosing DAM again puts it last, as 2.
    for (const Step &s : steps) {
        td::toggleMachine(s.machine);
        EXPECT_EQ(marks(), s.marks);
        EXPECT_EQ(td::machineTable.selectedMask, s.mask);
        EXPECT_EQ(td::machineTable.selectedCount, s.count);
    }
    resetMachines();
    // Choosing from the bottom up gives machine 9 the mark 0 and machine 0 the mark 9, with all
    // ten bits set.
    for (int i = 9; i >= 0; --i)
        td::toggleMachine(i);
    EXPECT_EQ(marks(), "9876543210");
    EXPECT_EQ(td::machineTable.selectedMask, 0x3FF);
}

TEST(MachineMenu, DrawsTheColumnWithTheByteZeroMark) {
    resetMachines();
    td::toggleMachine(DAM);
    EXPECT_EQ(td::drawMachineMenu(3), 3);
    EXPECT_EQ(fakeconsole::output(), column(3));
    // An unchosen machine's mark is the byte 0 itself.
    EXPECT_EQ(fakeconsole::output().substr(7, 2), std::string("\0:", 2));

    // An index outside the rows comes back as the nearest row, -1 as 0 and 10 as 9, and draws
    // nothing. td::noHighlight is accepted as it is and draws the column without a lit row.
    struct Case {
        int index;
        int result;
        bool draws;
    } cases[] = {{-1, 0, false},
                 {10, 9, false},
                 {0, 0, true},
                 {9, 9, true},
                 {td::noHighlight, td::noHighlight, true}};
    for (const Case &c : cases) {
        fakeconsole::reset();
        EXPECT_EQ(td::drawMachineMenu(c.index), c.result) << c.index;
        EXPECT_EQ(fakeconsole::output(), c.draws ? column(c.index) : "") << c.index;
    }
}

TEST(MachineMenu, KeysInsideTheMenu) {
    const std::string menuHints =
        testsupport::hintLines(td::texts::menuHint1, td::texts::menuHint2);

    struct Case {
        const char *what;
        const char *keys;
        const char *marks;
    } cases[] = {
        {"TAB at once", "\t", ".........."},
        {"choose DAM then Joysound", "\x0a \x0a \t", ".01......."},
        {"IBM codes move too", "P H P \t", "0........."},
        {"no wrap at the top", "\x0b\x0b \t", "0........."},
        {"no wrap at the bottom", "PPPPPPPPPPPP \t", ".........0"},
        {"other keys ignored", "q\r12345678\x08\x0c \t", "0........."},
        {"choose and unchoose", "  \t", ".........."},
    };
    for (const Case &c : cases) {
        resetMachines();
        fakeconsole::pushKeys(c.keys);
        // One key left over shows that the menu stopped reading at the TAB.
        fakeconsole::pushKeys("!"); // must stay unread
        td::runMachineMenu();
        EXPECT_EQ(marks(), c.marks) << c.what;
        EXPECT_EQ(fakeconsole::keysLeft(), 1) << c.what;
        const std::string &out = fakeconsole::output();
        EXPECT_EQ(out.rfind(menuHints, 0), 0u) << c.what;
        // Row 11 does not exist, so column(11) is the column with nothing highlighted, which the
        // menu leaves behind.
        EXPECT_EQ(out.substr(out.size() - column(11).size()), column(11)) << c.what;
    }

    // Up on the first row draws nothing; only the opening and closing columns.
    resetMachines();
    fakeconsole::pushKeys("\x0b\t");
    td::runMachineMenu();
    EXPECT_EQ(fakeconsole::output(), menuHints + column(0) + column(11));
}

TEST(MachineMenu, EndOfInputLeavesTheMenu) {
    resetMachines();
    fakeconsole::pushKeys("\x0a "); // DAM chosen, then no key ever again
    td::runMachineMenu();
    EXPECT_EQ(marks(), ".0........");
    const std::string &out = fakeconsole::output();
    EXPECT_EQ(out.substr(out.size() - column(11).size()), column(11));
}

TEST(MachineMenu, SaysWhetherItWasLeftWithAnotherChoice) {
    // The choice on entering, the keys typed -> whether the choice differs on
    // leaving. Whether that makes a scan due is the search's to decide.
    struct Case {
        const char *what;
        std::initializer_list<int> choice;
        const char *keys;
        bool changed;
    } cases[] = {
        {"a first machine chosen", {}, "\x0a \t", true},
        {"the same choice", {DAM}, "\t", false},
        {"chosen and unchosen again", {DAM}, "  \t", false},
        {"a machine added", {DAM}, "\x0a\x0a \t", true},
        {"a machine taken away", {DAM, Joysound}, "\x0a \t", true},
        {"the same machines chosen in another order", {DAM, Joysound}, "\x0a  \t", true},
        {"end of input leaves the menu too", {DAM}, "\x0a\x0a ", true},
    };
    // In the reordering case DAM is 0 and Joysound 1 on entry. Unchoosing DAM makes Joysound 0,
    // and choosing it again makes DAM 1: the mask is the same as before, yet it counts as a
    // change.
    for (const Case &c : cases) {
        resetMachines();
        for (int m : c.choice)
            td::toggleMachine(m);
        fakeconsole::pushKeys(c.keys);
        EXPECT_EQ(td::runMachineMenu(), c.changed) << c.what;
    }
}
