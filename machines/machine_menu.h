// Choosing the karaoke machines a search covers, and their order.
#pragma once

#include <cstdint>

namespace td {

// Runs the menu until TAB. True when it is left with another choice than it
// was entered with: other machines, or the same ones in another order.
bool runMachineMenu();
// The index that draws the column with no machine highlighted.
constexpr int noHighlight = 11;
// Redraws the machine column with machine index highlighted (noHighlight:
// none); -1 and 10, one step past either end, draw nothing. Returns the index
// highlighted afterwards.
int drawMachineMenu(int index);
// Chooses machine i, or unchooses it and moves the later ones up.
void toggleMachine(int i);

} // namespace td
