// Typing one of the eight search criteria into its box.
#pragma once

#include "search/search.h"

namespace td {

// key is '1'..'8'. Reads the criterion's new text into its box and its slot
// (at the end of input the old text stays), draws its panel row whole again
// and tells the search, which decides whether a scan is now due.
void enterCriterion(SearchState &search, int key);

} // namespace td
