/*
 * Checks the step that sorts finished rows by machine mark within each run of neighbouring rows
 * with the same title, keeping the order of equal marks and never moving a row out of its run. The
 * tests write the global result table, run the routine and read the table back. A tag stored in
 * two separate fields of each row shows whether the row moved as a whole.
 */
#include "search/ordering.h"

#include "model/texts.h"
#include "tests/support/search_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace searchtest;

namespace {

struct Row {
    std::string title;
    char mark;
    std::string tag; // memo and DAM number, to see that a row moves whole
};

// These tests have no fixture, so the tables are cleared here, before each set of rows goes in.
void setRows(const std::vector<Row> &rows) {
    clearTables();
    std::vector<testsupport::ResultRow> table;
    for (const Row &row : rows)
        table.push_back(
            {.title = row.title, .mark = row.mark, .memo = row.tag, .numbers = {"", row.tag}});
    testsupport::setResults(table);
}

// Takes the number of rows from the caller, not from the result count, because one test sets that
// count to 0 or -1 and still has to look at the rows.
std::vector<Row> rowsNow(std::size_t count) {
    std::vector<Row> out;
    for (std::size_t i = 0; i < count; ++i) {
        const td::ResultRecord &r = td::resultTable.rows[i];
        EXPECT_EQ(text(r.memo), text(r.numbers[1])) << "row " << i << " came apart";
        out.push_back({text(r.title), r.orderMark[0], text(r.memo)});
    }
    return out;
}

// Comparing two vectors of rows needs this operator, and it has to stand in the namespace of Row
// to be found.
bool operator==(const Row &a, const Row &b) {
    return a.title == b.title && a.mark == b.mark && a.tag == b.tag;
}
// GoogleTest picks this up by its name and signature, so a failed comparison shows readable rows,
// such as A/0/x, and not raw bytes.
void PrintTo(const Row &r, std::ostream *os) {
    *os << r.title << "/" << r.mark << "/" << r.tag;
}

} // namespace

// In the case 2, 0, 1, 0 the tags w, x, y, z must come out as x, z, y, w: the two rows marked 0
// keep their order. If only the first 36 bytes of the long titles were compared, their four rows
// would form one run and come out as b, d, a, c instead of b, a, d, c.
TEST(Ordering, SortsEachRunOfEqualTitlesByMarkStably) {
    const std::string long1 = "\"" + std::string(35, 'x') + "one\"";
    const std::string long2 = "\"" + std::string(35, 'x') + "two\""; // same first 36 bytes
    struct Case {
        const char *what;
        std::vector<Row> before, after;
    } cases[] = {
        {"one row", {{"A", '3', "a"}}, {{"A", '3', "a"}}},
        {"all titles differ",
         {{"A", '2', "a"}, {"B", '1', "b"}, {"C", '0', "c"}},
         {{"A", '2', "a"}, {"B", '1', "b"}, {"C", '0', "c"}}},
        {"already ascending",
         {{"A", '0', "a"}, {"A", '1', "b"}, {"A", '2', "c"}},
         {{"A", '0', "a"}, {"A", '1', "b"}, {"A", '2', "c"}}},
        {"2, 0, 1, 0 becomes 0, 0, 1, 2",
         {{"A", '2', "w"}, {"A", '0', "x"}, {"A", '1', "y"}, {"A", '0', "z"}},
         {{"A", '0', "x"}, {"A", '0', "z"}, {"A", '1', "y"}, {"A", '2', "w"}}},
        {"one line's rows follow the choice",
         {{"S", '1', "dam"}, {"S", '0', "joy"}},
         {{"S", '0', "joy"}, {"S", '1', "dam"}}},
        {"adjacent lines of one title interleave by mark",
         {{"T", '0', "A-dam"}, {"T", '1', "A-joy"}, {"T", '0', "B-dam"}, {"T", '1', "B-joy"}},
         {{"T", '0', "A-dam"}, {"T", '0', "B-dam"}, {"T", '1', "A-joy"}, {"T", '1', "B-joy"}}},
        {"a title between keeps runs apart",
         {{"T", '1', "a"}, {"U", '0', "b"}, {"T", '0', "c"}},
         {{"T", '1', "a"}, {"U", '0', "b"}, {"T", '0', "c"}}},
        {"titles equal only in their first 36 bytes are two runs",
         {{long1, '1', "a"}, {long1, '0', "b"}, {long2, '1', "c"}, {long2, '0', "d"}},
         {{long1, '0', "b"}, {long1, '1', "a"}, {long2, '0', "d"}, {long2, '1', "c"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setRows(c.before);
        td::orderResults();
        EXPECT_EQ(rowsNow(c.after.size()), c.after);
        EXPECT_EQ(td::resultTable.resultCount, static_cast<std::int16_t>(c.after.size()));
        // Sorting must leave the sentinel directly behind the last row.
        EXPECT_EQ(text(td::resultTable.rows[c.after.size()].title), td::texts::sentinelTitle);
    }
}

TEST(Ordering, NoValidTableIsLeftAlone) {
    for (std::int16_t count : {std::int16_t{0}, std::int16_t{-1}}) {
        setRows({{"A", '1', "a"}, {"A", '0', "b"}});
        // The count is changed after the rows are in, so two rows in the wrong order still lie in
        // memory. A sort that ignored the count would swap them.
        td::resultTable.resultCount = count;
        td::orderResults();
        EXPECT_EQ(rowsNow(2), (std::vector<Row>{{"A", '1', "a"}, {"A", '0', "b"}}));
        EXPECT_EQ(td::resultTable.resultCount, count);
    }
}

TEST(Ordering, ExchangeRowsMovesEveryField) {
    clearTables();
    td::ResultRecord &a = td::resultTable.rows[3];
    td::ResultRecord &b = td::resultTable.rows[7];
    // Each record is filled with one byte value throughout, so a field left behind by the exchange
    // shows up in the comparison of all its bytes.
    std::memset(&a, 'a', sizeof a);
    std::memset(&b, 'b', sizeof b);
    td::exchangeRows(3, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&a), sizeof a),
              std::string(sizeof a, 'b'));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b), sizeof b),
              std::string(sizeof b, 'a'));
    // Exchanging a row with itself must leave it as it was. The reference a names place 3, which
    // holds the bytes of b since the first exchange.
    td::exchangeRows(3, 3);
    EXPECT_EQ(a.memo[10], 'b');
}
