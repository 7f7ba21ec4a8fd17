// The shared tables set up by hand: cleared, machines chosen, criteria and
// result rows written, as a test, a benchmark or a fuzz target needs them.
#pragma once

#include "model/tables.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// Every table zero, as at program start.
void clearTables();
// Chooses the machines in this order: marks '0', '1', ... after those already chosen.
void choose(const std::vector<int> &machines);
// Criterion 1..8 set to text; throws when it does not fit its slot.
void setCriterion(int number, const std::string &text);

// A result row as a test writes it; a text as long as its field fills it
// without a NUL, a longer one throws.
struct ResultRow {
    std::string title = "\"t\"";
    std::string artist;
    char mark = '0';
    std::string memo;
    std::array<std::string, td::machineCount> numbers{};
};
// Rows 0, 1, ... from rows (each zeroed first), the sentinel's title in row
// count and resultCount = count. Rows written past count are what a search
// leaves behind its sentinel.
void setResults(const std::vector<ResultRow> &rows, std::size_t count);
inline void setResults(const std::vector<ResultRow> &rows) {
    setResults(rows, rows.size());
}

} // namespace testsupport
