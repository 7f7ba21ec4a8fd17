// Where everything sits on the fixed 80 x 25 screen, rows and columns as the
// escape sequences count them (screen/cursor.h moves the cursor there).
// Some positions were always written with column 0, some with the column
// left out; both mean the first column, and the bytes are kept as they were.
// The result-area and status messages in texts.h carry their own positions
// (rows 7, 8 and 25, column 0) as part of their bytes.
#pragma once

#include "model/tables.h"

namespace td::layout {

// Rows.
constexpr int topRuleRow = 1;                   // a rule line above the criteria panel
constexpr int criteriaFirstRow = 2;             // the panel's four rows of labels and boxes
constexpr int criteriaRuleRow = 6;              // the rule line below the panel
constexpr int resultFirstRow = 7;               // the result area, one table row per screen row
constexpr int resultLastRow = 21;               //   down to here: a page of rows
constexpr int bottomRuleRow = 22;               // the rule line below the result area
constexpr int firstHintRow = 23;                // the hint pair
constexpr int secondHintRow = 24;               //
constexpr int statusRow = 25;                   // the sender's status line
constexpr int machineFirstRow = resultFirstRow; // machine i sits on row machineFirstRow + i
static_assert(resultLastRow - resultFirstRow + 1 == rowsPerPage);
static_assert(machineFirstRow + machineCount - 1 <= resultLastRow);

// Columns.
constexpr int lineStart = 0;        // the first column, written as 0
constexpr int dividerColumn = 64;   // the bar between the result area and the machines
constexpr int machineColumn = 65;   // the machine column
constexpr int leftBoxColumn = 10;   // the criteria boxes of the left half
constexpr int rightBoxColumn = 49;  // and of the right half
constexpr int boxTextOffset = 2;    // typing starts inside the box's opening bracket
constexpr int boxInnerColumns = 24; // the cells between the box's brackets
constexpr int leftLabelWidth = 37;  // the left label's cell, up to the right label
constexpr int rightLabelWidth = 40; // the right label's cell
constexpr int resultAreaWidth = 63; // the result area, up to the divider
constexpr int statusWidth = 40;     // the part of the status line the sender clears
constexpr int hintWidth = 50;       // each hint line, blank-padded

// The cursor's resting place between keys, and where it waits during a search.
constexpr int parkRow = 25;
constexpr int parkColumn = 80;
constexpr int busyRow = 25;
constexpr int busyColumn = 79;

// Attributes and clearing.
constexpr char clearScreen[] = "\x1b[2J";
constexpr char reverseVideo[] = "\x1b[7m";
constexpr char normalVideo[] = "\x1b[m";

} // namespace td::layout
