#include "machines/sender.h"

#include "model/screen_layout.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/process.h"

namespace td {

namespace {
void showStatus(const char *text) {
    layout::moveCursor(layout::statusRow, layout::lineStart);
    platform::consolePrintf("%-*s", layout::statusWidth, text);
}
} // namespace

void sendSongNumber(char letter, const char *number) {
    const char letterText[2] = {letter, 0};
    showStatus(texts::sending);
    // The status must be on the screen, and the terminal in its usual modes,
    // while the sender runs; the console takes its own modes back on the next read.
    platform::consoleFlush();
    platform::consoleRestore();

    const char *arguments[2] = {letterText, number};
    int argumentCount = number[0] == 0 ? 1 : 2;
    int status = platform::runProgram("irsender", arguments, argumentCount);

    showStatus("");
    if (status == 2)
        platform::consoleWrite(texts::notSupported);
    else if (status == 1)
        platform::consoleWrite(texts::installRaykey);
    else if (status == -1)
        platform::consoleWrite(texts::noSender);
}

} // namespace td
