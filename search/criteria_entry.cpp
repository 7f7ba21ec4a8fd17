#include "search/criteria_entry.h"

#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "screen/frame.h"

namespace td {

namespace {
struct BoxPlace {
    int row, column;
};
// By criterion number; the left column holds 1, 2, 3 and 7, the right 4, 5, 6 and 8.
constexpr BoxPlace boxPlaces[9] = {
    {0, 0},
    {layout::criteriaFirstRow, layout::leftBoxColumn},
    {layout::criteriaFirstRow + 1, layout::leftBoxColumn},
    {layout::criteriaFirstRow + 2, layout::leftBoxColumn},
    {layout::criteriaFirstRow, layout::rightBoxColumn},
    {layout::criteriaFirstRow + 1, layout::rightBoxColumn},
    {layout::criteriaFirstRow + 2, layout::rightBoxColumn},
    {layout::criteriaFirstRow + 3, layout::leftBoxColumn},
    {layout::criteriaFirstRow + 3, layout::rightBoxColumn},
};
} // namespace

void enterCriterion(int key) {
    const int number = key - '0';
    if (number < 1 || number > 8) return;
    showEntryHints();
    const BoxPlace box = boxPlaces[number];
    layout::moveCursor(box.row, box.column);
    platform::consoleWrite(texts::emptyBox);
    layout::moveCursor(box.row, box.column + layout::boxTextOffset);
    char *text = criterionText(number);
    // At the end of input the previous text stays.
    platform::consoleReadLine(text, criterionCapacity(number));
    // A text wider than its box was echoed over what stands beside it.
    drawCriteriaRow(number);

    const std::uint8_t bit = criterionBit(number);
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
