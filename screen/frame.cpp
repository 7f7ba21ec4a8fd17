#include "screen/frame.h"

#include "model/criteria.h"
#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/line_reader.h"
#include "screen/cursor.h"

#include <array>
#include <cstring>

namespace td {

using platform::consolePrintf;
using platform::consoleWrite;

namespace {
// Each panel row's two criteria, by the halves their boxes are in, looked up
// once by the compiler: a row without one would not compile. Looked up at
// run time, the optimiser took "none" for a possible answer and warned of a
// null label.
struct PanelRow {
    const Criterion *left;
    const Criterion *right;
};
constexpr std::array<PanelRow, criteriaRowCount> panelRows = [] {
    std::array<PanelRow, criteriaRowCount> rows{};
    for (int i = 0; i < criteriaRowCount; ++i) {
        const int row = layout::criteriaFirstRow + i;
        rows[static_cast<std::size_t>(i)] = {&criterion(criterionAt(row, layout::leftBoxColumn)),
                                             &criterion(criterionAt(row, layout::rightBoxColumn))};
    }
    return rows;
}();
const PanelRow &panelRow(int row) {
    return panelRows[static_cast<std::size_t>(row - layout::criteriaFirstRow)];
}
const Criterion &leftOf(int row) {
    return *panelRow(row).left;
}
const Criterion &rightOf(int row) {
    return *panelRow(row).right;
}
// The middle two rows of the panel always ended in a line feed.
constexpr bool lineFeedAfter(int row) {
    return row == layout::criteriaFirstRow + 1 || row == layout::criteriaFirstRow + 2;
}
constexpr int criteriaLastRow = layout::criteriaFirstRow + criteriaRowCount - 1;
// A box drawn empty, then its criterion cut to the box on a character boundary.
void drawBoxWithText(const Criterion &c) {
    moveCursor(c.boxRow, c.boxColumn);
    consoleWrite(texts::emptyBox);
    const char *text = c.text;
    moveCursor(c.boxRow, c.boxColumn + layout::boxTextOffset);
    consoleWrite(text, platform::sjisCut(text, std::strlen(text), layout::boxInnerColumns));
}
} // namespace

void parkCursor() {
    moveCursor(layout::parkRow, layout::parkColumn);
}

void drawScreen() {
    consoleWrite(layout::clearScreen);
    for (int row = layout::resultFirstRow; row <= layout::resultLastRow; ++row) {
        moveCursor(row, layout::dividerColumn);
        consoleWrite("|");
    }
    for (int row : {layout::topRuleRow, layout::criteriaRuleRow, layout::bottomRuleRow}) {
        moveCursor(row, layout::lineStart);
        consoleWrite(texts::ruleLine);
    }
    parkCursor();
    drawMachineColumn();
    drawCriteriaPanel();
}

void drawCriteriaPanel() {
    moveCursor(layout::topRuleRow, layout::lineStart);
    consoleWrite(texts::ruleLine);

    for (int row = layout::criteriaFirstRow; row <= criteriaLastRow; ++row) {
        moveCursor(row, layout::lineStart);
        consolePrintf("%-*s", layout::leftLabelWidth, leftOf(row).label);
        consolePrintf(lineFeedAfter(row) ? "%-*s\n" : "%-*s", layout::rightLabelWidth,
                      rightOf(row).label);
    }

    moveCursor(layout::criteriaRuleRow, layout::lineStart);
    consoleWrite(texts::ruleLine);

    for (int row = layout::criteriaFirstRow; row <= criteriaLastRow; ++row) {
        for (const Criterion *c : {&leftOf(row), &rightOf(row)}) {
            moveCursor(c->boxRow, c->boxColumn);
            consoleWrite(texts::emptyBox);
        }
    }
    parkCursor();
}

void openCriterionBox(int number) {
    const Criterion &c = criterion(number);
    moveCursor(c.boxRow, c.boxColumn);
    consoleWrite(texts::emptyBox);
    moveCursor(c.boxRow, c.boxColumn + layout::boxTextOffset);
}

void drawCriteriaRow(int number) {
    const int row = criterion(number).boxRow;
    // The labels to the row's end, over whatever the typing left there.
    moveCursor(row, layout::lineStart);
    consolePrintf("%-*s", layout::leftLabelWidth, leftOf(row).label);
    consolePrintf("%-*s", platform::consoleColumns - layout::leftLabelWidth, rightOf(row).label);
    drawBoxWithText(leftOf(row));
    drawBoxWithText(rightOf(row));
    parkCursor();
}

void drawMachineColumn() {
    for (int i = 0; i < machineCount; ++i) {
        moveCursor(layout::machineFirstRow + i, layout::machineColumn);
        consolePrintf(" :%s\n", texts::machineNames[i]);
        parkCursor();
    }
}

namespace {
void showHints(const char *first, const char *second) {
    moveCursor(layout::firstHintRow, layout::lineStart);
    consolePrintf("%-*s", layout::hintWidth, first);
    moveCursor(layout::secondHintRow, layout::lineStart);
    consolePrintf("%-*s", layout::hintWidth, second);
    parkCursor();
}
} // namespace

void showMainHints() {
    showHints(texts::mainHint1, texts::mainHint2);
}
void showEntryHints() {
    showHints(texts::entryHint1, texts::entryHint2);
}
void showMenuHints() {
    showHints(texts::menuHint1, texts::menuHint2);
}

void clearResultArea() {
    for (int row = layout::resultFirstRow; row <= layout::resultLastRow; ++row) {
        moveCursor(row);
        consolePrintf("%*s", layout::resultAreaWidth, " ");
    }
    parkCursor();
}

namespace {
// A one-line message over a row of the result area.
void showResultAreaLine(int row, const char *text) {
    moveCursor(row, layout::lineStart);
    consolePrintf("%-*s", layout::resultAreaWidth, text);
}
} // namespace

void showSearching() {
    showResultAreaLine(layout::resultFirstRow, texts::searching);
    moveCursor(layout::busyRow, layout::busyColumn);
}

void showSorting() {
    showResultAreaLine(layout::resultFirstRow, texts::sorting);
}

void showChooseMachine() {
    // Row 8 may still hold the second line of the too-many message.
    showResultAreaLine(layout::resultFirstRow + 1, "");
    consoleWrite(texts::chooseMachine);
}

void showTooManyResults() {
    consoleWrite(texts::tooManyLine1);
    consoleWrite(texts::tooManyLine2);
}

} // namespace td
