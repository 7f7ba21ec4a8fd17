#include "app/key_loop.h"

#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/ems_driver.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/fake_console.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

void resetTables() {
    std::memset(&td::resultTable, 0, sizeof td::resultTable);
    std::memset(&td::machineTable, 0, sizeof td::machineTable);
    std::memset(&td::searchCriteria, 0, sizeof td::searchCriteria);
    td::resultTable.resultCount = -1;
    fakeconsole::reset();
}

// A table of n rows titled T0, T1, ... with mark '0', sentinel at n.
void fillRows(int n) {
    for (int i = 0; i < n; ++i) {
        std::snprintf(td::resultTable.rows[i].title, 40, "\"T%d\"", i);
        std::strcpy(td::resultTable.rows[i].orderMark, "0");
    }
    std::strcpy(td::resultTable.rows[n].title, td::texts::sentinelTitle);
    td::resultTable.resultCount = static_cast<std::int16_t>(n);
}

// The screen row drawn last in reverse video, 0 if none.
int highlightedRow(const std::string &out) {
    auto at = out.rfind("H\x1b[7m");
    if (at == std::string::npos) return 0;
    auto esc = out.rfind("\x1b[", at);
    return std::atoi(out.c_str() + esc + 2);
}

bool cleared(const std::string &out) {
    return out.find("\x1b[21;H" + std::string(63, ' ')) != std::string::npos;
}

} // namespace

TEST(KeyLoop, KeyTable) {
    enum Drawn { nothing, highlight, clearedOnly, clearedAndHighlight };
    struct Case {
        const char *what;
        int rows; // -1: no valid result
        std::int16_t page, row;
        int key;
        std::int16_t pageAfter, rowAfter;
        Drawn drawn;
        int screenRow; // highlighted screen row when drawn has a highlight
    } cases[] = {
        {"up before any search", -1, 0, 0, 0x0B, 0, 0, nothing, 0},
        {"IBM up before any search", -1, 0, 0, 0x48, 0, 0, nothing, 0},
        {"down before any search", -1, 0, 0, 0x0A, 0, 0, nothing, 0},
        {"IBM down before any search", -1, 0, 0, 0x50, 0, 0, nothing, 0},
        {"previous before any search", -1, 0, 0, 0x08, 0, 0, nothing, 0},
        {"next before any search", -1, 0, 0, 0x0C, 0, 0, nothing, 0},
        {"IBM next before any search", -1, 0, 0, 0x51, 0, 0, nothing, 0},
        {"return before any search", -1, 0, 0, 0x0D, 0, 0, nothing, 0},
        {"s is ignored", 40, 0, 3, 's', 0, 3, nothing, 0},
        {"the 0 of an IBM pair is ignored", 40, 0, 3, 0x00, 0, 3, nothing, 0},
        {"down inside a page", 40, 0, 0, 0x0A, 0, 1, highlight, 8},
        {"P is down", 40, 0, 5, 'P', 0, 6, highlight, 13},
        {"up on the first row of page 0", 40, 0, 0, 0x0B, 0, 0, nothing, 0},
        {"H is up", 40, 0, 5, 'H', 0, 4, highlight, 11},
        {"down off the page", 40, 0, 14, 0x0A, 1, 0, clearedAndHighlight, 7},
        {"up off the page", 40, 1, 0, 0x0B, 0, 14, clearedAndHighlight, 21},
        {"down on the last row of the table", 40, 2, 9, 0x0A, 2, 9, nothing, 0},
        {"next page", 40, 0, 7, 0x0C, 1, 0, clearedAndHighlight, 7},
        {"Q is next page, not quit", 40, 0, 7, 'Q', 1, 0, clearedAndHighlight, 7},
        {"next on the last page", 40, 2, 0, 0x0C, 2, 0, nothing, 0},
        {"next to the empty page", 30, 1, 4, 0x0C, 2, 0, clearedOnly, 0},
        {"previous page", 40, 2, 3, 0x08, 1, 0, clearedAndHighlight, 7},
        {"I is previous page", 40, 1, 3, 'I', 0, 0, clearedAndHighlight, 7},
        {"previous on page 0", 40, 0, 5, 0x08, 0, 5, nothing, 0},
        {"down to the empty page", 15, 0, 14, 0x0A, 1, 0, clearedOnly, 0},
        {"down on the empty page", 15, 1, 0, 0x0A, 1, 0, clearedOnly, 0},
        {"up from the empty page", 15, 1, 0, 0x0B, 0, 14, clearedAndHighlight, 21},
        {"return on the empty page", 15, 1, 0, 0x0D, 1, 0, nothing, 0},
        {"previous after a limit on page 3", -1, 3, 2, 0x08, 2, 0, clearedOnly, 0},
    };
    for (const Case &c : cases) {
        resetTables();
        if (c.rows >= 0) fillRows(c.rows);
        td::KeyLoopState s{c.page, c.row, 1, 0, 0};
        EXPECT_TRUE(td::handleKey(s, c.key)) << c.what;
        EXPECT_EQ(s.page, c.pageAfter) << c.what;
        EXPECT_EQ(s.row, c.rowAfter) << c.what;
        const std::string &out = fakeconsole::output();
        switch (c.drawn) {
        case nothing:
            EXPECT_EQ(out, "") << c.what;
            break;
        case highlight:
            EXPECT_FALSE(cleared(out)) << c.what;
            EXPECT_EQ(highlightedRow(out), c.screenRow) << c.what;
            break;
        case clearedOnly:
            EXPECT_TRUE(cleared(out)) << c.what;
            EXPECT_EQ(highlightedRow(out), 0) << c.what;
            break;
        case clearedAndHighlight:
            EXPECT_TRUE(cleared(out)) << c.what;
            EXPECT_EQ(highlightedRow(out), c.screenRow) << c.what;
            break;
        }
    }
}

TEST(KeyLoop, QuitAndSpaceWithoutASearch) {
    resetTables();
    td::KeyLoopState s{0, 0, 0, 0, 0};
    EXPECT_FALSE(td::handleKey(s, 'q'));
    EXPECT_EQ(fakeconsole::output(), "");

    // No machine chosen: the message only.
    s = {2, 3, 0, 0, 0};
    EXPECT_TRUE(td::handleKey(s, ' '));
    EXPECT_EQ(fakeconsole::output(), td::texts::chooseMachine);
    EXPECT_EQ(s.page, 2);
    EXPECT_EQ(s.row, 3);
    EXPECT_EQ(td::resultTable.resultCount, -1);

    // A machine but no criterion: no search, the too-many message, page kept.
    resetTables();
    td::machineTable.orderMarks[1][0] = '0';
    td::machineTable.selectedMask = 0x002;
    td::machineTable.selectedCount = 1;
    s = {3, 4, 0, 0, 0};
    EXPECT_TRUE(td::handleKey(s, ' '));
    const std::string &out = fakeconsole::output();
    EXPECT_EQ(out.find(td::texts::searching), std::string::npos);
    EXPECT_NE(out.find(std::string(td::texts::tooManyLine1) + td::texts::tooManyLine2),
              std::string::npos);
    EXPECT_EQ(td::resultTable.resultCount, -1);
    EXPECT_EQ(s.page, 3);
    EXPECT_EQ(s.row, 4);
}

namespace {

constexpr int X2000 = 0, DAM = 1, Joysound = 2;

std::string song(const std::string &title, const std::string &artist,
                 const std::array<const char *, 10> &numbers, const std::string &memo = "") {
    std::string line = "\"" + title + "\",\"r\",\"r\",\"" + artist + "\",\"a\",\"a\",\"\",\"\",";
    for (const char *n : numbers)
        line += std::string(n) + ",";
    return line + memo + "\r\n";
}

class KeyLoopSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        resetTables();
        dir = testsupport::makeTempDirectory();
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        platform::emsReset(true, 200, 200);
    }
    void TearDown() override {
        td::releasePages(state.handle);
        std::filesystem::current_path(old);
        testsupport::removeTree(dir);
    }
    void load(const std::string &lines) {
        testsupport::writeFile("tunedeck.csv", std::string(140, 'h') + lines);
        state = {0, 0, 0, 0, 0};
        state.handle = td::loadCatalogue(state.lastCataloguePage);
        fakeconsole::reset();
    }
    void keys(const std::string &k) {
        fakeconsole::pushKeys(k);
        while (fakeconsole::keysLeft() > 0) {
            int key = platform::consoleReadKey();
            ASSERT_TRUE(td::handleKey(state, key));
        }
    }
    void criterion(char key, const std::string &text) {
        fakeconsole::pushLine(text);
        keys(std::string(1, key));
    }
    std::string titlesAndMarks() {
        std::string s;
        for (int i = 0; i < td::resultTable.resultCount; ++i)
            s += std::string(td::resultTable.rows[i].title) + td::resultTable.rows[i].orderMark +
                 " ";
        return s;
    }
    std::string dir;
    std::filesystem::path old;
    td::KeyLoopState state{};
};

} // namespace

TEST_F(KeyLoopSearch, SearchThenNarrowWithoutANewScan) {
    load(song("Blue Sky", "Ann", {"", "111", "112", "", "", "", "", "", "", ""}) +
         song("Red Rose", "Ben", {"", "211", "212", "", "", "", "", "", "", ""}) +
         song("Sky High", "Cal", {"301", "", "302", "", "", "", "", "", "", ""}));
    criterion('1', "Sky");
    EXPECT_EQ(td::searchCriteria.criteriaChanged, 1);
    // Joysound first, then DAM: rows of each title follow that order.
    keys(std::string("\t\x0a\x0a \x0b \t"));
    fakeconsole::reset();
    keys(" ");
    std::string out = fakeconsole::output();
    EXPECT_NE(out.find(td::texts::searching), std::string::npos);
    EXPECT_NE(out.find(td::texts::sorting), std::string::npos);
    EXPECT_EQ(state.lastSearchResult, 1);
    EXPECT_EQ(titlesAndMarks(), "\"Blue Sky\"0 \"Blue Sky\"1 \"Sky High\"0 ");
    EXPECT_EQ(highlightedRow(out), 7);

    // A criterion added beside another narrows the rows: no new scan.
    criterion('4', "Cal");
    EXPECT_EQ(td::searchCriteria.criteriaChanged, 0);
    fakeconsole::reset();
    keys(" ");
    EXPECT_EQ(fakeconsole::output().find(td::texts::searching), std::string::npos);
    EXPECT_EQ(titlesAndMarks(), "\"Sky High\"0 ");

    // Clearing it scans again.
    criterion('4', "");
    EXPECT_EQ(td::searchCriteria.criteriaChanged, 1);
    keys(" ");
    EXPECT_EQ(td::resultTable.resultCount, 3);
}

TEST_F(KeyLoopSearch, TooManyRowsAndANarrowingAfterIt) {
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += song("Common " + std::to_string(i), i == 7 ? "Rare" : "Many",
                      {"", "1", "2", "", "", "", "", "", "", ""});
    load(lines);
    criterion('1', "Common");
    keys(std::string("\t\x0a \x0a \t"));
    state.page = 3;
    fakeconsole::reset();
    keys(" ");
    EXPECT_EQ(state.lastSearchResult, 0);
    EXPECT_EQ(td::resultTable.resultCount, -1);
    EXPECT_NE(fakeconsole::output().find(td::texts::tooManyLine1), std::string::npos);
    EXPECT_EQ(state.page, 3);

    // Narrowing after a search that hit its limit still shows the message.
    criterion('4', "Rare");
    EXPECT_EQ(td::searchCriteria.criteriaChanged, 0);
    fakeconsole::reset();
    keys(" ");
    EXPECT_EQ(fakeconsole::output().find(td::texts::searching), std::string::npos);
    EXPECT_NE(fakeconsole::output().find(td::texts::tooManyLine1), std::string::npos);
    EXPECT_EQ(td::resultTable.resultCount, -1);
}

TEST_F(KeyLoopSearch, ReturnFindsTheMachineByTheRowsMark) {
    // A sender that records its arguments.
    testsupport::writeFile("irsender", "#!/bin/sh\necho \"$#:$*\" >> sent.log\n");
    ::chmod("irsender", 0755);
    auto sent = [] {
        std::ifstream in("sent.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    load(song("Song", "Ann", {"900", "901", "902", "", "", "", "", "", "", ""}));
    criterion('1', "Song");
    keys(std::string("\t\x0a \x0a \t")); // DAM '0', Joysound '1'
    keys(" ");
    ASSERT_EQ(titlesAndMarks(), "\"Song\"0 \"Song\"1 ");
    keys("\r");
    EXPECT_EQ(sent(), "2:D 901\n");
    keys("\x0a\r");
    EXPECT_EQ(sent(), "2:D 901\n2:J 902\n");

    // Unchoose DAM: Joysound now carries '0', nobody carries '1'.
    keys(std::string("\t\x0a \t"));
    ASSERT_EQ(td::machineTable.orderMarks[Joysound][0], '0');
    ASSERT_EQ(td::machineTable.orderMarks[DAM][0], 0);
    state.row = 1;
    keys("\r"); // the Joysound row's mark '1' names no machine
    EXPECT_EQ(sent(), "2:D 901\n2:J 902\n");
    state.row = 0;
    keys("\r"); // the DAM row's mark '0' now names Joysound: its Joysound number
    EXPECT_EQ(sent(), "2:D 901\n2:J 902\n2:J 902\n");

    // Choose X2000 ('1'): the old Joysound row now sends X2000's number of that row.
    keys(std::string("\t\xff \t")); // the menu starts on X2000; 0xff is ignored
    ASSERT_EQ(td::machineTable.orderMarks[X2000][0], '1');
    state.row = 1;
    keys("\r");
    EXPECT_EQ(sent(), "2:D 901\n2:J 902\n2:J 902\n2:X 900\n");
}
