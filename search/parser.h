// Cuts one catalogue line into a CatalogueLine.
#pragma once

#include "model/tables.h"

namespace td {

// text: one line without its CR LF, NUL-terminated. Fills every field but
// orderMark. Text columns keep their quotes and are cut to 39 bytes, the memo
// to 63; a number longer than 9 bytes leaves its slot empty. A line that ends
// before its eighteenth separator gives an empty record: every field empty,
// so it never yields a row. Never reads past the text's NUL.
void parseCatalogueLine(const char *text, CatalogueLine &line);

} // namespace td
