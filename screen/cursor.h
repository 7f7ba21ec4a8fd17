// The one way the finder moves the cursor.
#pragma once

#include "platform/console.h"

namespace td {

// ESC [ row ; column H.
inline void moveCursor(int row, int column) {
    platform::consolePrintf("\x1b[%d;%dH", row, column);
}
// ESC [ row ; H: the first column, column left out.
inline void moveCursor(int row) {
    platform::consolePrintf("\x1b[%d;H", row);
}

} // namespace td
