/*
 * Runs the sender program for one song and shows its outcome on the status line. A send holds the
 * lock only while the sender runs; the outcome is shown and a success recorded after its release.
 * A turn got by waiting or by trying first ends any sender left running.
 */
#include "machines/sender.h"

#include "machines/send_history.h"
#include "model/screen_layout.h"
#include "model/texts.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "screen/cursor.h"

namespace td {

namespace {
void showStatus(const char *text) {
    moveCursor(layout::statusRow, layout::lineStart);
    // Padding to 40 columns overwrites what stood there, so an empty string clears the field.
    platform::consolePrintf("%-*s", layout::statusWidth, text);
}

// The finder's three messages start with the move to row 25.
constexpr const char *withoutCursorMove(const char *message) {
    const char *p = message;
    // The message must contain an H: the first one ends the cursor move, and the text follows it.
    while (*p != 'H')
        ++p;
    return p + 1;
}
} // namespace

const char *senderMessage(int status, bool &failed) {
    // Status 3, say, gives nullptr with failed true, so nullptr alone does not mean success.
    failed = status != 0;
    if (status == 2) return withoutCursorMove(texts::notSupported);
    if (status == 1) return withoutCursorMove(texts::installRaykey);
    if (status == -1) return withoutCursorMove(texts::noSender);
    return nullptr;
}

SenderTurn takeSenderTurn() {
    const int lock = platform::lockFile(senderLockName);
    // Without the lock the recorded group may be another program's live sender, so it is left
    // alone.
    return {lock, lock < 0 ? 0 : platform::endRecordedGroup(senderRecordName)};
}

SenderTurn trySenderTurn() {
    const int lock = platform::tryLockFile(senderLockName);
    return {lock, lock < 0 ? 0 : platform::endRecordedGroup(senderRecordName)};
}

void endSenderTurn(const SenderTurn &turn) {
    platform::unlockFile(turn.lock);
}

void sendSongNumber(char letter, const char *number, const ResultRecord *row) {
    const char letterText[2] = {letter, 0};
    showStatus(texts::sending);
    const char *arguments[2] = {letterText, number};
    int argumentCount = number[0] == 0 ? 1 : 2;
    // The console shows the status and hands the terminal over; afterwards
    // the screen is whole again, whatever the sender wrote on it.
    const SenderTurn turn = takeSenderTurn();
    int status =
        platform::consoleRunProgram(senderName, arguments, argumentCount, senderRecordName);
    endSenderTurn(turn);

    // A failing status without a message leaves the line blank.
    showStatus("");
    if (status == 2)
        platform::consoleWrite(texts::notSupported);
    else if (status == 1)
        platform::consoleWrite(texts::installRaykey);
    else if (status == -1)
        platform::consoleWrite(texts::noSender);
    if (status == 0 && row != nullptr) {
        // The letters are distinct, so at most one machine matches: 'J' records index 2.
        for (int m = 0; m < machineCount; ++m)
            if (sendLetters[m] == letter) recordFinderSend(*row, m);
    }
}

} // namespace td
