#include "app/criteria_entry.h"

#include "model/criteria.h"
#include "platform/console.h"
#include "screen/frame.h"

namespace td {

void enterCriterion(SearchState &search, int key) {
    const int number = key - '0';
    if (number < 1 || number > criterionCount) return;
    showEntryHints();
    openCriterionBox(number);
    const Criterion &c = criterion(number);
    platform::consoleReadLine(c.text, c.capacity);
    // A text wider than its box was echoed over what stands beside it.
    drawCriteriaRow(number);
    criterionEntered(search, number);
}

} // namespace td
