#include "search/criteria_entry.h"

#include "model/criteria.h"
#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "screen/frame.h"

namespace td {

void enterCriterion(int key) {
    const int number = key - '0';
    if (number < 1 || number > 8) return;
    showEntryHints();
    const Criterion &c = criterion(number);
    layout::moveCursor(c.boxRow, c.boxColumn);
    platform::consoleWrite(texts::emptyBox);
    layout::moveCursor(c.boxRow, c.boxColumn + layout::boxTextOffset);
    char *text = c.text;
    // At the end of input the previous text stays.
    platform::consoleReadLine(text, c.capacity);
    // A text wider than its box was echoed over what stands beside it.
    drawCriteriaRow(number);

    const std::uint8_t bit = c.bit;
    const std::uint8_t mask = searchCriteria.criteriaMask;
    const bool wasSet = (mask & bit) != 0;
    // Clearing or retyping a set criterion can widen the search, and the first
    // one typed starts a search: a scan is due. One added beside others only
    // narrows the rows found, and leaves a due scan due.
    if (wasSet || (text[0] != 0 && mask == 0)) searchCriteria.criteriaChanged = 1;
    searchCriteria.criteriaMask =
        static_cast<std::uint8_t>(text[0] == 0 ? mask & ~bit : mask | bit);
}

} // namespace td
