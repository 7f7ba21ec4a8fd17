/*
 * Thins the rows already in resultTable in two passes that share only that table. The first takes
 * the criteria once, tests each row and overwrites a failing row's title; the second finds those
 * titles and closes the gaps. The row after the last result must hold the sentinel title, since
 * reaching it is what sets the new count.
 */
#include "search/filter.h"

#include "model/criteria.h"
#include "model/tables.h"
#include "model/texts.h"
#include "search/match.h"
#include "search/ordering.h"

#include <cstring>

namespace td {

namespace {

bool titleIs(const ResultRecord &row, const char *text) {
    return std::strncmp(row.title, text, sizeof row.title) == 0;
}

// The lowest machine index that now carries the row's mark; -1 when none does.
int machineOf(const ResultRecord &row) {
    const char mark = row.orderMark[0];
    // Without this an unmarked row would match a machine whose own mark is empty.
    if (mark == 0) return -1;
    for (int m = 0; m < machineCount; ++m)
        if (machineTable.orderMarks[m][0] == mark) return m;
    return -1;
}

bool keepRow(const ResultRecord &row, const CriteriaTexts &compared) {
    bool keep = meetsTextCriteria(row, compared);
    if (compared.numberSet) {
        const int m = machineOf(row);
        if (m < 0 || !numberMeets(fieldText(row.numbers[m]), compared)) keep = false;
    }
    return keep;
}

} // namespace

void filterResults(MatchRule rule) {
    CriteriaTexts compared;
    takeCriteria(compared, rule);
    const int count = resultTable.resultCount < resultRows ? resultTable.resultCount : resultRows;
    for (int i = 0; i < count; ++i) {
        ResultRecord &row = resultTable.rows[i];
        if (!keepRow(row, compared))
            std::memcpy(row.title, texts::deleteMark, sizeof texts::deleteMark);
    }
    compactResults();
}

void compactResults() {
    if (resultTable.resultCount < 0) return;
    std::int16_t kept = 0;
    // The bound takes in row resultCount, where the sentinel stands. With A, deleted, B, sentinel
    // and a count of 3, B goes to row 1, the sentinel to row 2, and the count becomes 2.
    for (std::int16_t i = 0; i <= resultTable.resultCount && i < resultRows; ++i) {
        const ResultRecord &row = resultTable.rows[i];
        if (titleIs(row, texts::deleteMark)) continue;
        exchangeRows(kept, i);
        if (titleIs(resultTable.rows[kept], texts::sentinelTitle)) {
            resultTable.resultCount = kept;
            return;
        }
        ++kept;
    }
}

} // namespace td
