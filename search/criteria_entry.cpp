#include "search/criteria_entry.h"

#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "screen/frame.h"

namespace td {

namespace {
struct EntryPlace {
    const char *boxFormat;
    const char *typingPosition;
};
// By criterion number; the left column holds 1, 2, 3 and 7, the right 4, 5, 6 and 8.
constexpr EntryPlace entryPlaces[9] = {
    {nullptr, nullptr},
    {"\x1b[2;10H%s", "\x1b[2;12H"},
    {"\x1b[3;10H%s", "\x1b[3;12H"},
    {"\x1b[4;10H%s", "\x1b[4;12H"},
    {"\x1b[2;49H%s", "\x1b[2;51H"},
    {"\x1b[3;49H%s", "\x1b[3;51H"},
    {"\x1b[4;49H%s", "\x1b[4;51H"},
    {"\x1b[5;10H%s", "\x1b[5;12H"},
    {"\x1b[5;49H%s", "\x1b[5;51H"},
};
} // namespace

void enterCriterion(int key) {
    const int number = key - '0';
    if (number < 1 || number > 8) return;
    showEntryHints();
    platform::consolePrintf(entryPlaces[number].boxFormat, texts::emptyBox);
    platform::consoleWrite(entryPlaces[number].typingPosition);
    char *text = criterionText(number);
    // At the end of input the previous text stays.
    platform::consoleReadLine(text, criterionCapacity(number));
    parkCursor();

    const std::uint8_t bit = criterionBit(number);
    const std::uint8_t mask = searchCriteria.criteriaMask;
    const bool wasSet = (mask & bit) != 0;
    if (text[0] == 0) {
        // Clearing a set criterion widens the search: scan again.
        searchCriteria.criteriaChanged = wasSet ? 1 : 0;
        searchCriteria.criteriaMask = static_cast<std::uint8_t>(mask & ~bit);
    } else {
        // A criterion added beside others only narrows the rows already found.
        searchCriteria.criteriaChanged = wasSet || mask == 0 ? 1 : 0;
        searchCriteria.criteriaMask = static_cast<std::uint8_t>(mask | bit);
    }
}

} // namespace td
