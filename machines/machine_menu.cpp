#include "machines/machine_menu.h"

#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "screen/cursor.h"
#include "screen/frame.h"

#include <cstring>

namespace td {

using platform::Key;

int drawMachineMenu(int index) {
    if (index == -1) return 0;
    if (index == machineCount) return machineCount - 1;
    for (int i = 0; i < machineCount; ++i) {
        moveCursor(layout::machineFirstRow + i, layout::machineColumn);
        // An unchosen machine's mark is the byte 0, which the console shows as a blank.
        const char mark = machineTable.orderMarks[i][0];
        if (i == index) {
            platform::consoleWrite(layout::reverseVideo);
            platform::consolePrintf("%c:%s", mark, texts::machineNames[i]);
            platform::consoleWrite("\n");
            platform::consoleWrite(layout::normalVideo);
        } else {
            platform::consolePrintf("%c:%s\n", mark, texts::machineNames[i]);
        }
        parkCursor();
    }
    return index;
}

void toggleMachine(int i) {
    MachineTable &m = machineTable;
    const char mark = m.orderMarks[i][0];
    if (mark == 0) {
        m.orderMarks[i][0] = static_cast<char>('0' + m.selectedCount);
        m.selectedMask = static_cast<std::uint16_t>(m.selectedMask | 1u << i);
        ++m.selectedCount;
        return;
    }
    for (int j = 0; j < machineCount; ++j) {
        char &other = m.orderMarks[j][0];
        if (other == 0) continue;
        if (other > mark)
            --other;
        else if (other == mark)
            other = 0;
    }
    m.selectedMask = static_cast<std::uint16_t>(m.selectedMask & ~(1u << i));
    --m.selectedCount;
}

namespace {
// The marks say both which machines are chosen and in what order.
using Marks = char[machineCount][2];

bool leave(const Marks &entered) {
    drawMachineMenu(noHighlight);
    return std::memcmp(entered, machineTable.orderMarks, sizeof entered) != 0;
}
} // namespace

bool runMachineMenu() {
    Marks entered;
    std::memcpy(entered, machineTable.orderMarks, sizeof entered);
    showMenuHints();
    int current = drawMachineMenu(0);
    for (;;) {
        const int key = platform::consoleReadKey();
        // With no key ever to come, leave as TAB would, so that the key loop
        // meets the end of input and quits instead of this loop spinning.
        if (platform::consoleInputEnded()) return leave(entered);
        switch (key) {
        case Key::tab:
            return leave(entered);
        case Key::down:
        case Key::scanDown:
            current = drawMachineMenu(current + 1);
            break;
        case Key::up:
        case Key::scanUp:
            current = drawMachineMenu(current - 1);
            break;
        case Key::space:
            toggleMachine(current);
            current = drawMachineMenu(current);
            break;
        default:
            break;
        }
    }
}

} // namespace td
