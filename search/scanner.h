// The search: every catalogue page in turn, cut into lines, each line
// matched against the criteria; one row per chosen machine with a number.
#pragma once

#include "model/catalogue_format.h"
#include "model/tables.h"
#include "search/match.h"

#include <cstddef>
#include <cstdint>

namespace td {

constexpr int resultLimit = 100;

// Searches pages 0..lastPage of handle from an empty table, each page read
// where the driver's read-only map shows it. Returns 1 with the sentinel at row resultCount
// when every page was searched, 0 with the sentinel title in row 0 when a
// line took resultCount to the limit or past it. rule: how the criteria meet
// the columns.
int searchCatalogue(std::uint16_t handle, std::int16_t lastPage, MatchRule rule = MatchRule::exact);

} // namespace td
