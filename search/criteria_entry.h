// Typing one of the eight search criteria into its box.
#pragma once

namespace td {

// key is '1'..'8'. Reads the criterion's new text and brings criteriaMask
// and criteriaChanged up to date.
void enterCriterion(int key);

} // namespace td
