// The fixed 80 x 25 screen: frame, criteria panel, machine column, hint
// pairs, result-area blanking and the too-many-rows message.
#pragma once

namespace td {

void parkCursor();
void drawScreen();
void drawCriteriaPanel();
// The panel row that holds criterion number (1..8) whole again: both labels,
// both boxes, each criterion's text cut to its box on a character boundary.
void drawCriteriaRow(int number);
void drawMachineColumn();
void clearCriteria();
void showMainHints();
void showEntryHints();
void showMenuHints();
void clearResultArea();
void showTooManyResults();

} // namespace td
