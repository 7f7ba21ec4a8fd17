/*
 * Plays keys into the key loop and checks the page and row, the screen output, the rows listed and
 * what a sender script receives. The first tests plant state and result rows directly. The
 * fixture's tests write a catalogue file into a temporary directory, load it into expanded memory
 * and work mostly by key presses, with one KeyLoopState carrying page, row and search state from
 * key to key. The tables behind it are shared by the whole process, so they are reset before a
 * test or case begins. The last test spells whole sessions as short steps and compares what each
 * SPACE lists.
 */
#include "app/key_loop.h"

#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/ems_driver.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/fake_console.h"
#include "tests/support/run_program.h"
#include "tests/support/sjis.h"
#include "tests/support/tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

void resetTables() {
    testsupport::clearTables();
    // A count of -1 means no valid result; 0 would be a search that found nothing.
    td::resultTable.resultCount = -1;
    fakeconsole::reset();
}

// A table of n rows titled T0, T1, ... with mark '0', sentinel at n.
void fillRows(int n) {
    std::vector<testsupport::ResultRow> rows(static_cast<std::size_t>(n));
    // Titles keep their double quotes, as they do in rows found in a catalogue.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].title = "\"T" + std::to_string(i) + "\"";
    testsupport::setResults(rows);
}

// The screen row drawn last in reverse video, 0 if none.
int highlightedRow(const std::string &out) {
    // Finds the last cursor move followed at once by reverse video. The nearest escape before its
    // H starts that move, and atoi stops at the semicolon, so a move to 8;1 gives 8.
    auto at = out.rfind("H\x1b[7m");
    if (at == std::string::npos) return 0;
    auto esc = out.rfind("\x1b[", at);
    return std::atoi(out.c_str() + esc + 2);
}

bool cleared(const std::string &out) {
    // Row 21 is the last of the fifteen list rows, so blanks written there are taken as the sign
    // that the list was cleared.
    return out.find("\x1b[21;H" + std::string(63, ' ')) != std::string::npos;
}

} // namespace

TEST(KeyLoop, KeyTable) {
    enum Drawn { nothing, highlight, clearedOnly, clearedAndHighlight };
    // A page has 15 rows, and row r stands on screen row r + 7. The 40 rows fill pages 0 and 1 and
    // rows 0 to 9 of page 2, so down at page 2, row 9 does nothing. When the count is a multiple
    // of 15, the empty page after the last row can still be entered: with 15 rows, down from row
    // 14 leads to page 1, row 0, which is cleared and gets no highlight.
    struct Case {
        const char *what;
        int rows; // -1: no valid result
        std::int16_t page, row;
        // An IBM key comes as a 0 and then a second byte, each handled by itself. The second bytes
        // 0x48, 0x50, 0x51 and 0x49 are also the letters H, P, Q and I, so those capitals move the
        // highlight or the page, and only the small q quits.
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
        // The rows count as current, and handle and last catalogue page stay 0: the table holds no
        // SPACE, so nothing has to be scanned.
        td::KeyLoopState s{c.page, c.row, {td::SearchRows::current}, 0, 0};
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
        // This also covers a table without a valid result: previous page still steps from page 3
        // to page 2, but there is no row to highlight.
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

// No catalogue is loaded here, so these keys must all be answered without a scan.
TEST(KeyLoop, QuitAndSpaceWithoutASearch) {
    resetTables();
    td::KeyLoopState s{0, 0, {}, 0, 0};
    EXPECT_FALSE(td::handleKey(s, 'q'));
    EXPECT_EQ(fakeconsole::output(), "");

    // No machine chosen: the message only, with row 8 blank under it, where
    // the second line of the too-many message may stand.
    s = {2, 3, {}, 0, 0};
    EXPECT_TRUE(td::handleKey(s, ' '));
    // The whole output is compared, so a list cleared or redrawn beside the message would fail the
    // test.
    EXPECT_EQ(fakeconsole::output(), "\x1b[8;0H" + std::string(63, ' ') + td::texts::chooseMachine);
    EXPECT_EQ(s.page, 2);
    EXPECT_EQ(s.row, 3);
    EXPECT_EQ(td::resultTable.resultCount, -1);

    // A machine but no criterion: no search, the too-many message, page kept.
    resetTables();
    testsupport::choose({1}); // DAM
    s = {3, 4, {}, 0, 0};
    EXPECT_TRUE(td::handleKey(s, ' '));
    const std::string &out = fakeconsole::output();
    // The too-many message also answers a search without criteria; the absence of the searching
    // message is what shows that no scan was started.
    EXPECT_EQ(out.find(td::texts::searching), std::string::npos);
    EXPECT_NE(out.find(std::string(td::texts::tooManyLine1) + td::texts::tooManyLine2),
              std::string::npos);
    EXPECT_EQ(td::resultTable.resultCount, -1);
    EXPECT_EQ(s.page, 3);
    EXPECT_EQ(s.row, 4);
}

namespace {

// These index both machineTable and the numbers of a row. The menu lists the machines in the same
// order, so the difference of two indices is the number of cursor keys between them.
constexpr int X2000 = 0, DAM = 1, Joysound = 2;

// Eight quoted fields come first, then ten numbers, each closed by its own comma, so the memo can
// follow directly. With numbers 900, 901 and 902 in front, X2000 gets 900, DAM 901 and Joysound
// 902.
std::string song(const std::string &title, const std::string &artist,
                 const std::array<const char *, 10> &numbers, const std::string &memo = "") {
    std::string line = "\"" + title + "\",\"r\",\"r\",\"" + artist + "\",\"a\",\"a\",\"\",\"\",";
    for (const char *n : numbers)
        line += std::string(n) + ",";
    return line + memo + "\r\n";
}

// Gives each test its own working directory, since the catalogue, the sender script and its log
// are all found by relative names.
class KeyLoopSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        resetTables();
        dir = testsupport::makeTempDirectory();
        // Remembered before the change, because the working directory belongs to the process and
        // later tests need the old one back.
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        platform::emsReset(true, 200, 200);
    }
    void TearDown() override {
        td::releasePages(state.handle);
        // The directory is left before it is removed, so the process never stands in one that is
        // gone.
        std::filesystem::current_path(old);
        testsupport::removeTree(dir);
    }
    void load(const std::string &lines) {
        // A test may load more than once. Giving back the earlier pages keeps a long table of
        // cases from using up the driver's pages.
        if (loaded) td::releasePages(state.handle);
        loaded = true;
        // The loader skips the first 140 bytes, so any filler will do and the first song starts at
        // byte 140.
        testsupport::writeFile("tunedeck.csv", std::string(140, 'h') + lines);
        // The state is reset before the load, since loadCatalogue writes the last page into it by
        // reference.
        state = {0, 0, {}, 0, 0};
        state.handle = td::loadCatalogue(state.lastCataloguePage);
        // Drops what the loader printed, so that a test sees only the output of its own keys.
        fakeconsole::reset();
    }
    void keys(const std::string &k) {
        fakeconsole::pushKeys(k);
        // Loops on what is left in the queue and not once per character, because a key may read
        // further ones itself: the TAB that opens the menu takes the menu's keys up to the closing
        // TAB.
        while (fakeconsole::keysLeft() > 0) {
            int key = platform::consoleReadKey();
            // A false return means quit, so q cannot be part of such a string. The assertion
            // leaves only this helper, not the test that called it.
            ASSERT_TRUE(td::handleKey(state, key));
        }
    }
    void criterion(char key, const std::string &text) {
        // The line is queued before the key is played, because handling the key reads the line at
        // once.
        fakeconsole::pushLine(text);
        keys(std::string(1, key));
    }
    std::string titlesAndMarks() {
        std::string s;
        // The mark follows the closing quote directly, so a title with 0 after it is the row for
        // the machine chosen first. With a count of -1 the loop does not run and the string is
        // empty.
        for (int i = 0; i < td::resultTable.resultCount; ++i)
            s += std::string(td::resultTable.rows[i].title) + td::resultTable.rows[i].orderMark +
                 " ";
        return s;
    }
    std::string dir;
    std::filesystem::path old;
    td::KeyLoopState state{};
    bool loaded = false;
};

} // namespace

TEST_F(KeyLoopSearch, SearchThenNarrowWithoutANewScan) {
    // Sky High has no DAM number, so with DAM and Joysound chosen it yields one row where Blue Sky
    // yields two. Red Rose does not match the criterion.
    load(song("Blue Sky", "Ann", {"", "111", "112", "", "", "", "", "", "", ""}) +
         song("Red Rose", "Ben", {"", "211", "212", "", "", "", "", "", "", ""}) +
         song("Sky High", "Cal", {"301", "", "302", "", "", "", "", "", "", ""}));
    criterion('1', "Sky");
    EXPECT_EQ(state.search.rows, td::SearchRows::scanDue);
    // Joysound first, then DAM: rows of each title follow that order.
    keys(std::string("\t\x0a\x0a \x0b \t"));
    // Clears the menu's output, so the messages and flushes examined below belong to this SPACE
    // alone.
    fakeconsole::reset();
    keys(" ");
    std::string out = fakeconsole::output();
    EXPECT_NE(out.find(td::texts::searching), std::string::npos);
    EXPECT_NE(out.find(td::texts::sorting), std::string::npos);
    // Each message reaches the terminal before the work it announces.
    auto flushedRightAfter = [&](const std::string &text) {
        // A flush is recorded as the length of the output at that moment. The text was the last
        // thing written before it when the text ends exactly at that length.
        for (std::size_t at : fakeconsole::flushes())
            if (at >= text.size() && out.compare(at - text.size(), text.size(), text) == 0)
                return true;
        return false;
    };
    auto row7 = [](const char *message) {
        // Messages are expected padded with blanks to 63 bytes, so the comparison also covers the
        // part that wipes a longer message.
        std::string padded = message;
        padded.resize(63, ' ');
        return "\x1b[7;0H" + padded;
    };
    // The searching message is followed by a cursor move before its flush, while the sorting
    // message is flushed directly.
    EXPECT_TRUE(flushedRightAfter(row7(td::texts::searching) + "\x1b[25;79H"));
    EXPECT_TRUE(flushedRightAfter(row7(td::texts::sorting)));
    EXPECT_EQ(state.search.rows, td::SearchRows::current);
    // Joysound was chosen first and carries 0, so its row of Blue Sky comes before DAM's, although
    // DAM's number stands first in the catalogue line.
    EXPECT_EQ(titlesAndMarks(), "\"Blue Sky\"0 \"Blue Sky\"1 \"Sky High\"0 ");
    EXPECT_EQ(highlightedRow(out), 7);

    // A criterion added beside another narrows the rows: no new scan.
    criterion('4', "Cal");
    EXPECT_EQ(state.search.rows, td::SearchRows::current);
    fakeconsole::reset();
    keys(" ");
    // Without a scan the three rows found before are the only source: both Blue Sky rows go
    // because their artist does not match, and Sky High stays.
    EXPECT_EQ(fakeconsole::output().find(td::texts::searching), std::string::npos);
    EXPECT_EQ(titlesAndMarks(), "\"Sky High\"0 ");

    // Clearing it scans again.
    criterion('4', "");
    EXPECT_EQ(state.search.rows, td::SearchRows::scanDue);
    keys(" ");
    // The two Blue Sky rows were taken out by the narrowing, so only a new scan can bring the
    // count back to 3.
    EXPECT_EQ(td::resultTable.resultCount, 3);
}

TEST_F(KeyLoopSearch, TooManyRowsKeepThePage) {
    std::string lines;
    // Sixty songs with numbers for both chosen machines would make 120 rows, which is over the
    // limit.
    for (int i = 0; i < 60; ++i)
        lines +=
            song("Common " + std::to_string(i), "Many", {"", "1", "2", "", "", "", "", "", "", ""});
    load(lines);
    criterion('1', "Common");
    keys(std::string("\t\x0a \x0a \t"));
    // A page other than 0 is planted, because a page that was kept at 0 could not be told from one
    // that was reset.
    state.page = 3;
    fakeconsole::reset();
    keys(" ");
    // The scan met the limit: the next SPACE scans again.
    EXPECT_EQ(state.search.rows, td::SearchRows::scanDue);
    EXPECT_EQ(td::resultTable.resultCount, -1);
    EXPECT_NE(fakeconsole::output().find(td::texts::tooManyLine1), std::string::npos);
    EXPECT_EQ(state.page, 3);
}

TEST_F(KeyLoopSearch, ReturnFindsTheMachineByTheRowsMark) {
    // A sender that records its arguments.
    testsupport::writeFile("irsender", "#!/bin/sh\necho \"$#:$*\" >> sent.log\n");
    ::chmod("irsender", 0755);
    // The script adds one line per call, the argument count and then the arguments, so the log
    // shows the whole history and a key that sends nothing leaves it unchanged. It is read right
    // after the key, which relies on the sender having finished by then.
    auto sent = [] {
        std::ifstream in("sent.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Each machine has a different number, so the number sent tells which machine was looked up.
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
    // No SPACE follows the menu, so the result rows keep their old marks while the machine table
    // has the new order. The keys below depend on that difference.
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
    // A result row holds the numbers of all machines, so a mark that has passed to another machine
    // still finds one: row 1 was listed for Joysound's 902, and now gives X2000's 900.
    ASSERT_EQ(td::machineTable.orderMarks[X2000][0], '1');
    state.row = 1;
    keys("\r");
    EXPECT_EQ(sent(), "2:D 901\n2:J 902\n2:J 902\n2:X 900\n");
}

namespace {

// A small catalogue for the rule: SPACE lists what a whole search would.
std::string catalogueForTheRule() {
    struct S {
        const char *title, *artist, *dam, *joysound;
    };
    // An empty number means no row for that machine: 流れ星 can be listed for DAM only, 恋の星 for
    // Joysound only.
    std::vector<S> songs = {
        {"星の歌", "星野ミチ", "1001", "2001"},
        {"流れ星", "月島ハルカ", "1002", ""},
        {"恋のランチタイム", "月島ハルカ", "1003", "2003"},
        {"恋の星", "川田リョウ", "", "2004"},
        {"夜空の星", "月島ハルカ", "", "2005"},
        // One title twice with another between: dropping the middle one by a
        // narrowing makes one run of the two.
        {"夏の空", "月島ハルカ", "1101", "2101"},
        {"夏の雲", "森ユキ", "1102", "2102"},
        {"夏の空", "月島ユウ", "1103", "2103"},
    };
    // 120 rows for DAM and Joysound: over the limit.
    std::vector<std::string> rainy;
    for (int i = 1; i <= 60; ++i)
        rainy.push_back("雨の日" + std::to_string(i));
    // songs keeps pointers into the strings of rainy, so rainy has to be full before this loop and
    // must outlive the next one; growing it could move the strings. One title of the sixty has a
    // different artist, which lets an added criterion 4 bring 120 rows down to 2.
    for (const std::string &t : rainy)
        songs.push_back({t.c_str(), t == "雨の日7" ? "月島ハルカ" : "雲の人", "3000", "4000"});
    std::string lines;
    // The doubled comma before the DAM number is an empty X2000 number, so choosing X2000 would
    // list nothing from this catalogue.
    for (const S &s : songs)
        lines += testsupport::sjis("\"" + std::string(s.title) + "\",\"r\",\"r\",\"" + s.artist +
                                   "\",\"a\",\"a\",\"\",\"\",," + s.dam + "," + s.joysound +
                                   ",,,,,,,,\r\n");
    return lines;
}

} // namespace

TEST_F(KeyLoopSearch, SpaceListsWhatAWholeSearchWould) {
    // A step: "1=星" types criterion 1 (empty after '=': cleared); "menu D J"
    // opens the menu, toggles DAM then Joysound (X: X2000) and leaves it;
    // "SPACE" presses SPACE and expects `scans` and `shows`: the rows as
    // title:mark=number (the number for the machine that carries the mark),
    // "too many", "choose a machine", or "" for none.
    struct Step {
        std::string action;
        // Only a SPACE step reads this field and the next; typing and menu steps leave them at
        // their defaults.
        bool scans = false;
        std::string shows;
    };
    // The listing for 星 with DAM chosen first and Joysound second. A mark belongs to the machine
    // and not to the place within a title, so 恋の星, which has no DAM number, shows mark 1 alone.
    const char *bothOnStar =
        "星の歌:0=1001 星の歌:1=2001 流れ星:0=1002 恋の星:1=2004 夜空の星:1=2005";
    // Three cases need tracing. "menu D D" takes DAM out and puts it back, so Joysound moves up to
    // 0 and DAM becomes 1. "8=1001" replaces 1002, which needs a scan, and lists nothing because
    // criterion 4 still excludes that song. When 夏の雲 is dropped, the two 夏の空 songs become
    // neighbours and are ordered as one title: both rows with mark 0, then both with mark 1, each
    // pair in catalogue order.
    struct Case {
        const char *what;
        // Played in order on one state, so what a SPACE must do depends on all the steps before
        // it.
        std::vector<Step> steps;
    } cases[] = {
        {"road 1: a criterion added before any search",
         {{"1=星"}, {"4=月島"}, {"menu D"}, {"SPACE", true, "流れ星:0=1002"}}},
        {"road 2: a retype, then an addition",
         {{"1=星"},
          {"menu D"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"1=恋"},
          {"4=月島"},
          {"SPACE", true, "恋のランチタイム:0=1003"}}},
        {"road 3: another machine chosen",
         {{"1=星"},
          {"menu D"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"menu J"},
          {"SPACE", true, bothOnStar}}},
        {"road 4: a narrowing after the limit",
         {{"menu D J"},
          {"1=雨"},
          {"SPACE", true, "too many"},
          {"4=月島"},
          {"SPACE", true, "雨の日7:0=3000 雨の日7:1=4000"},
          {"SPACE", false, "雨の日7:0=3000 雨の日7:1=4000"}}},
        {"sound narrowings, the number's too",
         {{"menu D"},
          {"1=星"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"4=月島"},
          {"SPACE", false, "流れ星:0=1002"},
          {"8=1002"},
          {"SPACE", false, "流れ星:0=1002"},
          {"8=1001"},
          {"SPACE", true, ""}}},
        {"an empty box left empty leaves a scan due",
         {{"menu D"}, {"1=星"}, {"2="}, {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"}}},
        {"a cleared criterion scans",
         {{"menu D"},
          {"1=星"},
          {"4=月島"},
          {"SPACE", true, "流れ星:0=1002"},
          {"4="},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"}}},
        {"the same machines chosen in another order scan",
         {{"menu D J"},
          {"1=星"},
          {"SPACE", true, bothOnStar},
          {"menu D D"},
          {"SPACE", true,
           "星の歌:0=2001 星の歌:1=1001 流れ星:1=1002 恋の星:0=2004 夜空の星:0=2005"},
          {"4=星野"},
          {"SPACE", false, "星の歌:0=2001 星の歌:1=1001"}}},
        {"a choice changed and changed back in another menu stays due",
         {{"menu D"},
          {"1=星"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"menu J"},
          {"menu J"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"}}},
        {"a retype stays due through a menu left as it was",
         {{"menu D"},
          {"1=星"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"1=恋"},
          {"menu"},
          {"SPACE", true, "恋のランチタイム:0=1003"}}},
        {"a menu left with the last scan's choice does not scan",
         {{"menu D"},
          {"1=星"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"menu J J"},
          {"4=月島"},
          {"SPACE", false, "流れ星:0=1002"}}},
        {"a narrowing that joins two runs of a title orders them as one",
         {{"menu D J"},
          {"1=夏"},
          {"SPACE", true,
           "夏の空:0=1101 夏の空:1=2101 夏の雲:0=1102 夏の雲:1=2102 夏の空:0=1103 夏の空:1=2103"},
          {"4=月島"},
          {"SPACE", false, "夏の空:0=1101 夏の空:0=1103 夏の空:1=2101 夏の空:1=2103"}}},
        {"before any criterion: the too-many message, no scan",
         {{"menu D"}, {"SPACE", false, "too many"}, {"menu J"}, {"SPACE", false, "too many"}}},
        {"no machine chosen",
         {{"1=星"},
          {"SPACE", false, "choose a machine"},
          {"menu D"},
          {"SPACE", true, "星の歌:0=1001 流れ星:0=1002"},
          {"menu D"},
          {"SPACE", false, "choose a machine"}}},
    };
    const std::string catalogue = catalogueForTheRule();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // load resets the loop's state but not the result table, so a case needs both calls to
        // start clean.
        resetTables();
        load(catalogue);
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.action);
            const std::string &a = step.action;
            // The equals sign in second place tells a criterion from the other steps. "4=" leaves
            // an empty text after it, which clears the criterion.
            if (a.size() > 1 && a[1] == '=') {
                criterion(a[0], testsupport::sjis(a.substr(2)));
            } else if (a.rfind("menu", 0) == 0) {
                std::string k = "\t";
                int at = 0; // every run of the menu starts on X2000
                for (char m : a.substr(4)) {
                    if (m == ' ') continue;
                    // "menu D J" becomes TAB, down, SPACE, down, SPACE, TAB. In "menu D D" the
                    // second distance is 0, so no cursor key is added and SPACE toggles DAM twice.
                    const int machine = m == 'X' ? X2000 : m == 'D' ? DAM : Joysound;
                    k += std::string(machine > at ? machine - at : at - machine,
                                     machine > at ? '\x0a' : '\x0b');
                    k += ' ';
                    at = machine;
                }
                keys(k + "\t");
            } else {
                // An earlier SPACE may have left its searching message in the output, which would
                // be taken for a scan by this one.
                fakeconsole::clearOutput();
                keys(" ");
                const std::string &out = fakeconsole::output();
                EXPECT_EQ(out.find(td::texts::searching) != std::string::npos, step.scans);
                std::string shown;
                // Tested before the count, because a SPACE refused for want of a machine does
                // nothing to the table, which may still hold the rows of the search before.
                if (out.find(td::texts::chooseMachine) != std::string::npos) {
                    shown = "choose a machine";
                } else if (td::resultTable.resultCount < 0) {
                    shown = "too many";
                    EXPECT_NE(out.find(td::texts::tooManyLine1), std::string::npos);
                } else {
                    for (int i = 0; i < td::resultTable.resultCount; ++i) {
                        const td::ResultRecord &r = td::resultTable.rows[i];
                        const std::string title = r.title;
                        std::string number = "?";
                        // Looks the mark up in the present order of machines, as RETURN does; the
                        // question mark stays if no machine carries it.
                        for (int m = 0; m < td::machineCount; ++m)
                            if (td::machineTable.orderMarks[m][0] == r.orderMark[0])
                                number = r.numbers[m];
                        // The title loses its quotes here, so a row of 恋の星 with mark 1 and number
                        // 2004 reads 恋の星:1=2004.
                        shown += (shown.empty() ? "" : " ") +
                                 testsupport::utf8(title.substr(1, title.size() - 2)) + ":" +
                                 r.orderMark + "=" + number;
                    }
                }
                EXPECT_EQ(shown, step.shows);
            }
        }
    }
}
