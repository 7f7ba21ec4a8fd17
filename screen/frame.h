// The fixed 80 x 25 screen: frame, criteria panel, machine column, hint
// pairs, result-area blanking and the search's messages.
#pragma once

namespace td {

void parkCursor();
void drawScreen();
void drawCriteriaPanel();
// Criterion number's (1..8) box drawn empty, the cursor where its typing starts.
void openCriterionBox(int number);
// The panel row that holds criterion number (1..8) whole again: both labels,
// both boxes, each criterion's text cut to its box on a character boundary.
void drawCriteriaRow(int number);
void drawMachineColumn();
void showMainHints();
void showEntryHints();
void showMenuHints();
void clearResultArea();
// Row 7's message while the catalogue is read, the cursor waiting on row 25.
void showSearching();
// Row 7's message while the rows found are put in order.
void showSorting();
// No machine chosen: press TAB.
void showChooseMachine();
void showTooManyResults();

} // namespace td
