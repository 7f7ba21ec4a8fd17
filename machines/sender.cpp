#include "machines/sender.h"

#include "model/screen_layout.h"
#include "model/texts.h"
#include "platform/console.h"
#include "screen/cursor.h"

namespace td {

namespace {
void showStatus(const char *text) {
    moveCursor(layout::statusRow, layout::lineStart);
    platform::consolePrintf("%-*s", layout::statusWidth, text);
}
} // namespace

void sendSongNumber(char letter, const char *number) {
    const char letterText[2] = {letter, 0};
    showStatus(texts::sending);
    const char *arguments[2] = {letterText, number};
    int argumentCount = number[0] == 0 ? 1 : 2;
    // The console shows the status and hands the terminal over; afterwards
    // the screen is whole again, whatever the sender wrote on it.
    int status = platform::consoleRunProgram("irsender", arguments, argumentCount);

    showStatus("");
    if (status == 2)
        platform::consoleWrite(texts::notSupported);
    else if (status == 1)
        platform::consoleWrite(texts::installRaykey);
    else if (status == -1)
        platform::consoleWrite(texts::noSender);
}

} // namespace td
