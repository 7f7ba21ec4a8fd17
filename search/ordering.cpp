/*
 * Sorts the result rows in place: orderResults finds each run of equal titles and bubbles its rows
 * into orderMark order through exchangeRows.
 */
#include "search/ordering.h"

#include "model/tables.h"

#include <cstring>

namespace td {

namespace {
bool sameTitle(const ResultRecord &a, const ResultRecord &b) {
    return std::strncmp(a.title, b.title, sizeof a.title) == 0;
}
// Signed, so a mark of 80h or above sorts before 00h.
signed char mark(const ResultRecord &r) {
    return static_cast<signed char>(r.orderMark[0]);
}
} // namespace

void exchangeRows(std::int16_t a, std::int16_t b) {
    if (a == b || a < 0 || b < 0 || a >= resultRows || b >= resultRows) return;
    ResultRecord saved;
    std::memcpy(&saved, &resultTable.rows[b], sizeof saved);
    std::memcpy(&resultTable.rows[b], &resultTable.rows[a], sizeof saved);
    std::memcpy(&resultTable.rows[a], &saved, sizeof saved);
}

void orderResults() {
    // A resultCount of -1 leaves the loop unentered.
    const int count = resultTable.resultCount < resultRows ? resultTable.resultCount : resultRows;
    const ResultRecord *rows = resultTable.rows;
    int i = 0;
    while (i < count) {
        int j = i + 1;
        while (j < count && sameTitle(rows[j], rows[i]))
            ++j;
        // Each pass brings the smallest mark left to k: 3 1 2 becomes 1 3 2, then 1 2 3. The
        // strict comparison keeps equal marks in order.
        for (int k = i; k < j; ++k)
            for (int s = j - 1; s > k; --s)
                if (mark(rows[s - 1]) > mark(rows[s]))
                    exchangeRows(static_cast<std::int16_t>(s - 1), static_cast<std::int16_t>(s));
        i = j;
    }
}

} // namespace td
