#include "app/key_loop.h"

#include "machines/machine_menu.h"
#include "machines/sender.h"
#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "screen/frame.h"
#include "screen/page_view.h"
#include "search/criteria_entry.h"
#include "search/filter.h"
#include "search/ordering.h"
#include "search/scanner.h"

namespace td {

using platform::Key;

namespace {

std::int16_t lastReachablePage() {
    return static_cast<std::int16_t>(resultTable.resultCount / rowsPerPage);
}

void turnTo(KeyLoopState &s, std::int16_t page, std::int16_t highlightRow) {
    s.page = page;
    clearResultArea();
    s.row = moveHighlight(highlightRow, 0, s.page);
}

void up(KeyLoopState &s) {
    if (s.row == 0 && s.page > 0)
        turnTo(s, static_cast<std::int16_t>(s.page - 1), rowsPerPage - 1);
    else
        s.row = moveHighlight(s.row, -1, s.page);
}

void down(KeyLoopState &s) {
    if (s.row == rowsPerPage - 1 && lastReachablePage() > s.page)
        turnTo(s, static_cast<std::int16_t>(s.page + 1), 0);
    else
        s.row = moveHighlight(s.row, +1, s.page);
}

void previousPage(KeyLoopState &s) {
    if (s.page > 0) turnTo(s, static_cast<std::int16_t>(s.page - 1), 0);
}

void nextPage(KeyLoopState &s) {
    if (lastReachablePage() >= s.page + 1) turnTo(s, static_cast<std::int16_t>(s.page + 1), 0);
}

// A one-line message over a row of the result area.
void showResultAreaLine(int row, const char *text) {
    layout::moveCursor(row, layout::lineStart);
    platform::consolePrintf("%-*s", layout::resultAreaWidth, text);
}

void search(KeyLoopState &s) {
    if (machineTable.selectedMask == 0) {
        // Row 8 may still hold the second line of the too-many message.
        showResultAreaLine(layout::resultFirstRow + 1, "");
        platform::consoleWrite(texts::chooseMachine);
        return;
    }
    const bool scan = searchCriteria.criteriaChanged == 1;
    if (scan) {
        showResultAreaLine(layout::resultFirstRow, texts::searching);
        layout::moveCursor(layout::busyRow, layout::busyColumn);
        platform::consoleFlush(); // seen while the scan runs, not after it
        resultTable.resultCount = 0;
        s.lastSearchResult =
            static_cast<std::int16_t>(searchCatalogue(s.handle, s.lastCataloguePage));
        // A scan stopped at its limit found only some rows: it stays due.
        if (s.lastSearchResult == 1) searchCriteria.criteriaChanged = 0;
        showResultAreaLine(layout::resultFirstRow, texts::sorting);
        platform::consoleFlush();
        orderResults();
    }
    showMainHints();
    clearResultArea();
    if (s.lastSearchResult == 0) {
        resultTable.resultCount = -1;
        showTooManyResults();
        return;
    }
    filterResults();
    // Dropping rows can bring rows of one title together that the ordering
    // saw apart; a whole search would order them as one run.
    if (!scan) orderResults();
    s.row = moveHighlight(0, 0, 0);
    s.page = 0;
}

void send(const KeyLoopState &s) {
    const std::int16_t count = resultTable.resultCount;
    if (count <= 0) return;
    const int i = s.page * rowsPerPage + s.row;
    if (i >= count) return; // the empty page after a full last page
    const ResultRecord &r = resultTable.rows[i];
    const char mark = r.orderMark[0];
    if (mark == 0) return;
    for (int m = 0; m < machineCount; ++m) {
        if (machineTable.orderMarks[m][0] == mark) {
            sendSongNumber(sendLetters[m], r.numbers[m]);
            return;
        }
    }
}

} // namespace

bool handleKey(KeyLoopState &s, int key) {
    switch (key) {
    case Key::up:
    case Key::scanUp:
        up(s);
        break;
    case Key::down:
    case Key::scanDown:
        down(s);
        break;
    case Key::left:
    case Key::scanPageUp:
        previousPage(s);
        break;
    case Key::right:
    case Key::scanPageDown:
        nextPage(s);
        break;
    case Key::tab:
        // Rows found with another choice are not those a scan would find now.
        // Before a complete scan there are no rows to keep, and a due scan
        // stays due.
        if (runMachineMenu() && s.lastSearchResult == 1) searchCriteria.criteriaChanged = 1;
        showMainHints();
        s.row = moveHighlight(s.row, 0, s.page);
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
        enterCriterion(key);
        showMainHints();
        clearResultArea();
        s.row = moveHighlight(0, 0, 0);
        s.page = 0;
        break;
    case Key::space:
        search(s);
        break;
    case Key::enter:
        send(s);
        break;
    case 'q':
        return false;
    default:
        break;
    }
    return true;
}

void runKeyLoop(std::uint16_t handle, std::int16_t lastPage) {
    KeyLoopState state{0, 0, 0, handle, lastPage};
    showMainHints();
    while (handleKey(state, platform::consoleReadKey())) {
    }
}

} // namespace td
