// Drops the rows that fail the criteria as they stand now.
#pragma once

#include "search/match.h"

namespace td {

// Tests rows 0..resultCount-1 against criteria 1 to 8 with the scanner's own
// tests, marks the failing ones with the delete mark and compacts the table.
// With criterion 8 set, a row whose mark names no machine is dropped: it has
// no number that could equal it, and no machine it could be sent to.
// rule: how the criteria meet the columns, as in the scan.
void filterResults(MatchRule rule = MatchRule::exact);

// The second pass: moves the kept rows down in their order, the sentinel
// after them, and sets resultCount to the number kept.
void compactResults();

} // namespace td
