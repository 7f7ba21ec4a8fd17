#include "screen/page_view.h"

#include "model/screen_layout.h"
#include "model/texts.h"
#include "platform/console.h"
#include "screen/cursor.h"
#include "screen/frame.h"

#include <cstring>

namespace td {

namespace {

// A table row by index; nullptr outside the table, which ends a page like
// the sentinel does.
const ResultRecord *tableRow(int index) {
    if (index < 0 || index >= resultRows) return nullptr;
    return &resultTable.rows[index];
}

bool isSentinel(const ResultRecord *record) {
    return !record ||
           std::memcmp(record->title, texts::sentinelTitle, sizeof texts::sentinelTitle) == 0;
}

// Catalogue text must not reach the terminal as control bytes (it could move
// the cursor or reprogram the terminal): in the display copy each becomes a
// blank. Trail bytes of Shift-JIS are never below 0x40, so no character is hit.
void blankControlBytes(char *text) {
    for (; *text; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F) *text = ' ';
    }
}

void drawAt(int pageRow, const ResultRecord *record) {
    moveCursor(layout::resultFirstRow + pageRow);
    if (record) drawResultRow(*record);
}

} // namespace

void drawResultRow(const ResultRecord &record) {
    char mark[sizeof record.orderMark];
    char title[sizeof record.title];
    char artist[sizeof record.artist];
    mark[0] = record.orderMark[0];
    mark[1] = 0;
    std::memcpy(title, record.title, sizeof title);
    std::memcpy(artist, record.artist, sizeof artist);
    title[36] = 0;
    artist[22] = 0;
    blankControlBytes(title);
    blankControlBytes(artist);
    platform::consolePrintf("%2s:%-36s:%-23s", mark, title, artist);
}

std::int16_t moveHighlight(std::int16_t row, std::int16_t delta, std::int16_t page) {
    const int target = row + delta;
    const int first = page * rowsPerPage;
    if (resultTable.resultCount <= 0) return 0;
    if (target < 0) return 0;
    if (target > rowsPerPage - 1) return rowsPerPage - 1;
    if (first + target == resultTable.resultCount) return row;
    if (isSentinel(tableRow(first))) {
        clearResultArea();
        parkCursor();
        return 0;
    }

    drawAt(row, tableRow(first + row));
    moveCursor(layout::resultFirstRow + target);
    platform::consoleWrite(layout::reverseVideo);
    if (const ResultRecord *r = tableRow(first + target)) drawResultRow(*r);
    platform::consoleWrite("\n");
    platform::consoleWrite(layout::normalVideo);

    if (target == 0 || target == rowsPerPage - 1) {
        const int from = target == 0 ? 1 : 0;
        const int to = target == 0 ? rowsPerPage - 1 : rowsPerPage - 2;
        for (int r = from; r <= to; ++r) {
            const ResultRecord *record = tableRow(first + r);
            if (isSentinel(record)) break;
            drawAt(r, record);
        }
    }
    parkCursor();
    return static_cast<std::int16_t>(target);
}

} // namespace td
