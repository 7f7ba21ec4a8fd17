#include "screen/frame.h"

#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/line_reader.h"

#include <cstring>

namespace td {

using layout::moveCursor;
using platform::consolePrintf;
using platform::consoleWrite;

namespace {
struct LabelRow {
    int left, right;   // criterion numbers
    bool newlineAfter; // the middle two rows always ended in a line feed
};
constexpr LabelRow labelRows[] = {{1, 4, false}, {2, 5, true}, {3, 6, true}, {7, 8, false}};
// The columns inside a box, between its brackets.
constexpr std::size_t boxInnerColumns = 24;

void drawBoxWithText(int row, int column, int number) {
    moveCursor(row, column);
    consoleWrite(texts::emptyBox);
    const char *text = criterionText(number);
    moveCursor(row, column + layout::boxTextOffset);
    consoleWrite(text, platform::sjisCut(text, std::strlen(text), boxInnerColumns));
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
    clearCriteria();
}

void drawCriteriaPanel() {
    moveCursor(layout::topRuleRow, layout::lineStart);
    consoleWrite(texts::ruleLine);

    int row = layout::criteriaFirstRow;
    for (const LabelRow &r : labelRows) {
        moveCursor(row++, layout::lineStart);
        consolePrintf("%-*s", layout::leftLabelWidth, texts::criterionLabels[r.left - 1]);
        consolePrintf(r.newlineAfter ? "%-*s\n" : "%-*s", layout::rightLabelWidth,
                      texts::criterionLabels[r.right - 1]);
    }

    moveCursor(layout::criteriaRuleRow, layout::lineStart);
    consoleWrite(texts::ruleLine);

    for (int i = 0; i < 4; ++i) {
        for (int column : {layout::leftBoxColumn, layout::rightBoxColumn}) {
            moveCursor(layout::criteriaFirstRow + i, column);
            consoleWrite(texts::emptyBox);
        }
    }
    parkCursor();
}

void drawCriteriaRow(int number) {
    int row = layout::criteriaFirstRow;
    for (const LabelRow &r : labelRows) {
        if (r.left == number || r.right == number) {
            // The labels to the row's end, over whatever the typing left there.
            moveCursor(row, layout::lineStart);
            consolePrintf("%-*s", layout::leftLabelWidth, texts::criterionLabels[r.left - 1]);
            consolePrintf("%-*s", platform::consoleColumns - layout::leftLabelWidth,
                          texts::criterionLabels[r.right - 1]);
            drawBoxWithText(row, layout::leftBoxColumn, r.left);
            drawBoxWithText(row, layout::rightBoxColumn, r.right);
        }
        ++row;
    }
    parkCursor();
}

void drawMachineColumn() {
    for (int i = 0; i < machineCount; ++i) {
        moveCursor(layout::machineFirstRow + i, layout::machineColumn);
        consolePrintf(" :%s\n", texts::machineNames[i]);
        parkCursor();
    }
}

void clearCriteria() {
    for (int number = 1; number <= 7; ++number)
        criterionText(number)[0] = 0;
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

void showTooManyResults() {
    consoleWrite(texts::tooManyLine1);
    consoleWrite(texts::tooManyLine2);
}

} // namespace td
