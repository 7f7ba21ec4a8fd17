/*
 * Turns each key into a change of the page and row held in KeyLoopState, and draws that change at
 * once. Moves, page turns, menu choices and new criteria act on the screen and the search state.
 * SPACE runs the search that fills the shared result table, which paging and RETURN then read. The
 * loop blocks on the next key and ends when handleKey gives false.
 */
#include "app/key_loop.h"

#include "app/criteria_entry.h"
#include "machines/machine_menu.h"
#include "machines/sender.h"
#include "model/tables.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "screen/frame.h"
#include "screen/page_view.h"

namespace td {

using platform::Key;

namespace {

// Integer division, so a full last page leaves one empty page reachable: with 15 rows a page, 29
// results give page 1 and 30 give page 2.
std::int16_t lastReachablePage() {
    return static_cast<std::int16_t>(resultTable.resultCount / rowsPerPage);
}

// The page is stored first because moveHighlight is given s.page; the step of 0 puts the highlight
// on the given row itself.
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

// Each slow step's message, seen while the step runs, not after it.
void showSearchStep(SearchStep step) {
    if (step == SearchStep::scanning)
        showSearching();
    else
        showSorting();
    platform::consoleFlush();
}

void search(KeyLoopState &s) {
    const SearchRequest request{s.handle, s.lastCataloguePage, showSearchStep, s.rule};
    const SearchOutcome outcome = runSearch(s.search, request);
    // Leaves before the result area is cleared, so page, row and the rows on screen stay as they
    // were.
    if (outcome == SearchOutcome::noMachineChosen) {
        showChooseMachine();
        return;
    }
    showMainHints();
    clearResultArea();
    if (outcome == SearchOutcome::tooManyRows) {
        showTooManyResults();
        return;
    }
    s.row = moveHighlight(0, 0, 0);
    s.page = 0;
}

void send(const KeyLoopState &s) {
    const std::int16_t count = resultTable.resultCount;
    if (count <= 0) return;
    // Index into the whole table, not the page: page 2, row 3 is 2 * 15 + 3 = 33.
    const int i = s.page * rowsPerPage + s.row;
    if (i >= count) return; // the empty page after a full last page
    const ResultRecord &r = resultTable.rows[i];
    const char mark = r.orderMark[0];
    if (mark == 0) return;
    // The first machine whose mark starts with the same byte wins. One index m serves the marks,
    // the send letters and the record's numbers, so these must keep the same order.
    for (int m = 0; m < machineCount; ++m) {
        if (machineTable.orderMarks[m][0] == mark) {
            sendSongNumber(sendLetters[m], r.numbers[m], &r);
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
        if (runMachineMenu()) machineChoiceChanged(s.search);
        showMainHints();
        // A step of 0 keeps the highlight on its row.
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
        enterCriterion(s.search, key);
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

void runKeyLoop(std::uint16_t handle, std::int16_t lastPage, MatchRule rule) {
    KeyLoopState state{0, 0, {}, handle, lastPage, rule};
    startSearching(state.search);
    showMainHints();
    while (handleKey(state, platform::consoleReadKey())) {
    }
}

} // namespace td
