/*
 * Checks the fixed data the program rests on: the Shift-JIS bytes of its texts, the empty state of
 * its tables, and the slot, capacity and bit that td::criterion gives for the numbers 1 to 8. The
 * tables are globals read in place, so StartEmpty holds only as long as nothing in the same
 * process has written to them before it.
 */
#include "model/criteria.h"
#include "model/tables.h"
#include "model/texts.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using testsupport::sjis;

TEST(Texts, AreShiftJisBytes) {
    // Pinned bytes, independent of the iconv used by the build.
    EXPECT_EQ(std::string(td::texts::sentinelTitle), "\x82\xce\x82\xf1\x82\xd8\x82\xa2");
    EXPECT_EQ(std::string(td::texts::deleteMark), "\x83\x5a\x8c\x5e\x8c\x75\x8c\xf5");
    // The trail byte 0x5C of "ソ" must survive as a byte, not an escape.
    EXPECT_EQ(std::string(td::texts::sorting), "\x83\x5c\x81\x5b\x83\x67\x92\x86\x82\xc5\x82\xb7");
}

TEST(Texts, MatchIconvForEveryText) {
    // Sets the bytes compiled into the program against the same text converted from UTF-8 while
    // the test runs.
    struct Case {
        const char *built;
        const char *utf8;
    } cases[] = {
        {td::texts::machineNames[9], "孫悟空"},
        {td::texts::criterionLabels[1], "2>歌読１"},
        {td::texts::emptyBox, "【                        】"},
        {td::texts::mainHint1, "[TAB]:通信カラオケ選択 [1～8]:検索項目入力"},
        {td::texts::entryHint2, "\"あ～:先頭一致"},
        {td::texts::tooManyLine1, "\x1b[7;0H検索件数が100件を越えました"},
        {td::texts::noSender, "\x1b[25;0Hirsender.comがありません"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(c.built), sjis(c.utf8)) << c.utf8;
    // The layout counts one column per byte.
    EXPECT_EQ(std::strlen(td::texts::emptyBox), 28u);
}

TEST(Tables, StartEmpty) {
    EXPECT_EQ(td::machineTable.selectedMask, 0);
    EXPECT_EQ(td::machineTable.selectedCount, 0);
    for (auto &mark : td::machineTable.orderMarks)
        EXPECT_EQ(mark[0], 0);
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(td::criterion(k).text[0], 0);
    EXPECT_EQ(td::searchCriteria.criteriaMask, 0);
}

// The bits do not follow the numbers: 1 to 3 take 0x01 to 0x04, but 7 takes 0x08, which moves 4, 5
// and 6 up to 0x10, 0x20 and 0x40. Working a bit out as 1 << (number - 1) would be wrong from 4 to
// 7.
TEST(Tables, CriteriaSlotsAndBits) {
    struct Case {
        int number;
        char *slot;
        std::size_t capacity;
        std::uint8_t bit;
    } cases[] = {
        {1, td::searchCriteria.criterion1, 40, 0x01}, {2, td::searchCriteria.criterion2, 40, 0x02},
        {3, td::searchCriteria.criterion3, 40, 0x04}, {4, td::searchCriteria.criterion4, 40, 0x10},
        {5, td::searchCriteria.criterion5, 40, 0x20}, {6, td::searchCriteria.criterion6, 40, 0x40},
        {7, td::searchCriteria.criterion7, 64, 0x08}, {8, td::searchCriteria.criterion8, 20, 0x80},
    };
    for (const Case &c : cases) {
        // Compares addresses, not contents: criterion() must hand out the slot itself, so that a
        // write through it reaches searchCriteria.
        EXPECT_EQ(td::criterion(c.number).text, c.slot) << c.number;
        EXPECT_EQ(td::criterion(c.number).capacity, c.capacity) << c.number;
        EXPECT_EQ(td::criterion(c.number).bit, c.bit) << c.number;
    }
    EXPECT_EQ(sizeof td::searchCriteria.criterion7, 64u);
    EXPECT_EQ(sizeof td::searchCriteria.criterion8, 20u);
}
