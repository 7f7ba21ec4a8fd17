/*
 * Fills the global result table by hand, sets criteria, runs the filter in place and checks which
 * rows stay, in what order, and where the sentinel title ends up. The table, the criteria and the
 * choice of machines are shared global state, so the fixture clears them before each test, and the
 * rows and criterion must be in place before the filter runs. Titles are made from the row index,
 * which lets a test name the surviving rows after they have moved.
 */
#include "search/filter.h"

#include "model/texts.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace searchtest;
using testsupport::sjis;

namespace {

// Row i: title "Ri", artist, DAM number and memo given; mark '0' (DAM).
struct Row {
    std::string artist = "\"a\"";
    std::string number = "1";
    char mark = '0';
};

// The number goes into slot 1, DAM's slot, whatever the row's mark is. A row marked '1' is
// therefore tested on a Joysound slot that was given nothing.
void setRows(const std::vector<Row> &rows) {
    std::vector<testsupport::ResultRow> table;
    for (std::size_t i = 0; i < rows.size(); ++i)
        table.push_back({.title = "\"R" + std::to_string(i) + "\"",
                         .artist = rows[i].artist,
                         .mark = rows[i].mark,
                         .memo = "memo" + std::to_string(i),
                         .numbers = {"", rows[i].number}});
    testsupport::setResults(table);
}

// Reads a fixed number of rows and ignores the result count, so a test can also look at the
// sentinel and at the rows behind it.
std::vector<std::string> titles(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(text(td::resultTable.rows[i].title));
    return out;
}

class Filter : public ::testing::Test {
  protected:
    void SetUp() override {
        clearTables();
        choose({1, 2}); // DAM '0', Joysound '1'
    }
};

} // namespace

// Rows 0, 2 and 4 hold "ab". They must end up in places 0 to 2 in their old order, with the
// sentinel in place 3. Rows 1 and 3 follow in places 4 and 5: their titles are overwritten with
// the delete mark, but their memos still tell which row is which.
TEST_F(Filter, DropsFailingRowsAndCompactsInOrder) {
    setRows({{"\"ab\""}, {"\"zz\""}, {"\"xaby\""}, {"\"q\""}, {"\"ab\""}});
    setCriterion(4, "ab");
    td::filterResults();
    ASSERT_EQ(td::resultTable.resultCount, 3);
    const std::string sentinel = td::texts::sentinelTitle, deleted = td::texts::deleteMark;
    EXPECT_EQ(titles(6),
              (std::vector<std::string>{"\"R0\"", "\"R2\"", "\"R4\"", sentinel, deleted, deleted}));
    // The kept rows moved whole; the dropped ones lie behind the sentinel.
    EXPECT_EQ(text(td::resultTable.rows[1].memo), "memo2");
    EXPECT_EQ(text(td::resultTable.rows[2].memo), "memo4");
    EXPECT_EQ(text(td::resultTable.rows[4].memo), "memo1");
    EXPECT_EQ(text(td::resultTable.rows[5].memo), "memo3");
}

TEST_F(Filter, Outcomes) {
    // ア is the bytes 83 41. ャ followed by the letter A is 83 83 41, so the same two bytes occur
    // there too, but starting at the second byte of ャ, and that must not count as a match.
    const std::string a = sjis("ア");
    // Criterion 0 means that none is set. The length of kept is also the expected result count,
    // and the row right behind it must hold the sentinel, which is row 0 when nothing is kept.
    struct Case {
        const char *what;
        int criterion;
        std::string value;
        std::vector<Row> rows;
        std::vector<std::string> kept;
    } cases[] = {
        {"no criterion keeps all", 0, "", {{}, {}}, {"\"R0\"", "\"R1\""}},
        {"empty table", 4, "x", {}, {}},
        {"every row fails", 4, "x", {{}, {}}, {}},
        {"number equality, not substring",
         8,
         "123",
         {{.number = "123"}, {.number = "1234"}},
         {"\"R0\""}},
        {"a match must start on a character boundary",
         4,
         a,
         {{.artist = "\"" + sjis("ャ") + "A\""}, {.artist = "\"" + a + "\""}},
         {"\"R1\""}},
        {"upper and lower case differ",
         4,
         "ab",
         {{.artist = "\"AB\""}, {.artist = "\"ab\""}},
         {"\"R1\""}},
        {"hiragana and katakana differ",
         4,
         a,
         {{.artist = "\"" + sjis("あ") + "\""}, {.artist = "\"" + a + "\""}},
         {"\"R1\""}},
        {"a leading quote anchors at the column start",
         4,
         "\"b",
         {{.artist = "\"ab\""}, {.artist = "\"bc\""}},
         {"\"R1\""}},
        // Joysound now carries mark '1': that row's Joysound slot is tested.
        {"the row's machine is the one that carries its mark now", 8, "1", {{.mark = '1'}}, {}},
        {"a mark that names no machine fails the number", 8, "1", {{.mark = '5'}, {}}, {"\"R1\""}},
        {"a mark that names no machine is kept without a number",
         4,
         "a",
         {{.mark = '5'}},
         {"\"R0\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The criteria outlast a case, so they are emptied here. Otherwise the text of one case
        // would go on filtering the next.
        td::searchCriteria = {};
        if (c.criterion) setCriterion(c.criterion, c.value);
        setRows(c.rows);
        td::filterResults();
        EXPECT_EQ(td::resultTable.resultCount, static_cast<std::int16_t>(c.kept.size()));
        EXPECT_EQ(titles(static_cast<int>(c.kept.size())), c.kept);
        EXPECT_EQ(text(td::resultTable.rows[c.kept.size()].title), td::texts::sentinelTitle);
    }
}

TEST_F(Filter, TestsEveryCriterionAgainstItsField) {
    td::ResultRecord &r = td::resultTable.rows[0];
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        td::searchCriteria = {};
        setRows({{}});
        // Row has no members for the readings, so they are written straight into the record once
        // setRows has built it.
        std::strcpy(r.titleReading1, "\"r1\"");
        std::strcpy(r.titleReading2, "\"r2\"");
        std::strcpy(r.artistReading1, "\"ar1\"");
        std::strcpy(r.artistReading2, "\"ar2\"");
        // Indexed by criterion number, so entry 0 is unused. The artist text carries its quotes
        // because a bare a also occurs in both artist readings and would not show which field was
        // tested.
        const char *hit[9] = {nullptr, "R0", "r1", "r2", "\"a\"", "ar1", "ar2", "memo0", "1"};
        setCriterion(k, hit[k]);
        td::filterResults();
        EXPECT_EQ(td::resultTable.resultCount, 1);
        setRows({{}});
        // Setting the same criterion again replaces its text, so the fresh row is tested against
        // the miss alone.
        setCriterion(k, "nowhere");
        td::filterResults();
        EXPECT_EQ(td::resultTable.resultCount, 0);
    }
}
