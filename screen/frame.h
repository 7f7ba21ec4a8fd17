// The fixed 80 x 25 screen: frame, criteria panel, machine column, hint
// pairs, result-area blanking and the too-many-rows message.
#pragma once

namespace td {

void parkCursor();
void drawScreen();
void drawCriteriaPanel();
void drawMachineColumn();
void clearCriteria();
void showMainHints();
void showEntryHints();
void showMenuHints();
void clearResultArea();
void showTooManyResults();

} // namespace td
