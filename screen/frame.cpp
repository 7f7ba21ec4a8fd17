#include "screen/frame.h"

#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"

namespace td {

using platform::consolePrintf;
using platform::consoleWrite;

void parkCursor() {
    consoleWrite("\x1b[25;80H");
}

void drawScreen() {
    consoleWrite("\x1b[2J");
    for (int row = 7; row <= 21; ++row) {
        consolePrintf("\x1b[%d;64H", row);
        consoleWrite("|");
    }
    consoleWrite("\x1b[1;0H");
    consoleWrite(texts::ruleLine);
    consoleWrite("\x1b[6;0H");
    consoleWrite(texts::ruleLine);
    consoleWrite("\x1b[22;0H");
    consoleWrite(texts::ruleLine);
    parkCursor();
    drawMachineColumn();
    drawCriteriaPanel();
    clearCriteria();
}

void drawCriteriaPanel() {
    consoleWrite("\x1b[1;0H");
    consoleWrite(texts::ruleLine);

    struct LabelRow {
        const char *cursor;
        int left, right; // criterion numbers
        const char *rightFormat;
    };
    static constexpr LabelRow labelRows[] = {
        {"\x1b[2;0H", 1, 4, "%-40s"},
        {"\x1b[3;0H", 2, 5, "%-40s\n"},
        {"\x1b[4;0H", 3, 6, "%-40s\n"},
        {"\x1b[5;0H", 7, 8, "%-40s"},
    };
    for (const LabelRow &r : labelRows) {
        consoleWrite(r.cursor);
        consolePrintf("%-37s", texts::criterionLabels[r.left - 1]);
        consolePrintf(r.rightFormat, texts::criterionLabels[r.right - 1]);
    }

    consoleWrite("\x1b[6;0H");
    consoleWrite(texts::ruleLine);

    static constexpr const char *boxFormats[] = {
        "\x1b[2;10H%s", "\x1b[2;49H%s", "\x1b[3;10H%s", "\x1b[3;49H%s",
        "\x1b[4;10H%s", "\x1b[4;49H%s", "\x1b[5;10H%s", "\x1b[5;49H%s",
    };
    for (const char *format : boxFormats)
        consolePrintf(format, texts::emptyBox);
    parkCursor();
}

void drawMachineColumn() {
    for (int i = 0; i < machineCount; ++i) {
        consolePrintf("\x1b[%d;65H", 7 + i);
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
    consoleWrite("\x1b[23;0H");
    consolePrintf("%-50s", first);
    consoleWrite("\x1b[24;0H");
    consolePrintf("%-50s", second);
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
    for (int row = 7; row <= 21; ++row) {
        consolePrintf("\x1b[%d;H", row);
        consolePrintf("%63s", " ");
    }
    parkCursor();
}

void showTooManyResults() {
    consoleWrite(texts::tooManyLine1);
    consoleWrite(texts::tooManyLine2);
}

} // namespace td
