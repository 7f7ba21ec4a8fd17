// Typing one of the eight search criteria into its box.
#pragma once

namespace td {

// key is '1'..'8'. Reads the criterion's new text, brings criteriaMask up to
// date and sets criteriaChanged when the rows found may no longer be the
// search's; it never clears it.
void enterCriterion(int key);

} // namespace td
