/*
 * Fills the shared tables that a search reads and writes. State carries over between calls:
 * choose() adds to the machines already marked, and setResults() leaves the rows it is not given
 * as they were, so a fresh start needs clearTables() first.
 */
#include "tests/support/tables.h"

#include "model/criteria.h"
#include "model/texts.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// A text as long as the field fills it with no NUL, as a cut column may.
template <std::size_t N> void put(char (&field)[N], const std::string &text) {
    if (text.size() > N) throw std::logic_error("result field too long: " + text);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
}

} // namespace

void clearTables() {
    std::memset(&td::resultTable, 0, sizeof td::resultTable);
    std::memset(&td::machineTable, 0, sizeof td::machineTable);
    std::memset(&td::searchCriteria, 0, sizeof td::searchCriteria);
}

void choose(const std::vector<int> &machines) {
    for (int m : machines) {
        // After a clear, choosing 3 then 1 gives machine 3 mark '0' and machine 1 mark '1', mask
        // 0x0A and count 2. A repeated machine gets a new mark and is counted again.
        td::machineTable.orderMarks[m][0] = static_cast<char>('0' + td::machineTable.selectedCount);
        td::machineTable.selectedMask =
            static_cast<std::uint16_t>(td::machineTable.selectedMask | 1u << m);
        ++td::machineTable.selectedCount;
    }
}

void setCriterion(int number, const std::string &text) {
    // A text of exactly the capacity is refused too, so that a NUL follows it.
    if (text.size() >= td::criterion(number).capacity) throw std::logic_error("criterion too long");
    char *slot = td::criterion(number).text;
    std::memset(slot, 0, td::criterion(number).capacity);
    std::memcpy(slot, text.data(), text.size());
}

void setResults(const std::vector<ResultRow> &rows, std::size_t count) {
    // count stays below the table size because the sentinel needs a row of its own.
    if (rows.size() > td::resultRows || count >= td::resultRows || count > rows.size())
        throw std::logic_error("setResults: rows beyond the table");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        td::ResultRecord &r = td::resultTable.rows[i];
        r = {};
        put(r.title, rows[i].title);
        put(r.artist, rows[i].artist);
        put(r.memo, rows[i].memo);
        for (std::size_t m = 0; m < rows[i].numbers.size(); ++m)
            put(r.numbers[m], rows[i].numbers[m]);
        r.orderMark[0] = rows[i].mark;
    }
    // Written last, since it replaces the title of a row given at count; that row's other fields
    // stay.
    put(td::resultTable.rows[count].title, td::texts::sentinelTitle);
    td::resultTable.resultCount = static_cast<std::int16_t>(count);
}

} // namespace testsupport
