// Handing a song number to the sender program that drives the karaoke machine.
#pragma once

#include "model/tables.h"

namespace td {

// The sender, run from the catalogue's folder.
constexpr char senderName[] = "irsender";
// What the finder and the remote take turns under, for a sender's whole
// run: the catalogue's folder itself, not the sender's file, which may be
// replaced meanwhile (copied and renamed, as editors and installers do).
constexpr char senderLockName[] = ".";
// The running sender's process group, kept beside the catalogue while it
// runs (platform::runProgram's record), for a program that finds it left by
// one killed outright to end what still runs of it.
constexpr char senderRecordName[] = "tunedeck-sending";

// A turn with the sender: the lock held, and what a sender run by a program
// killed outright left running ended first.
struct SenderTurn {
    int lock;      // the lock's descriptor; -1 when the folder could not be opened
    int leftEnded; // processes of such a sender found running and ended
};
// Waits for the turn.
SenderTurn takeSenderTurn();
// The same without waiting: lock platform::lockBusy (file_lock.h) while
// another program's sender runs.
SenderTurn trySenderTurn();
void endSenderTurn(const SenderTurn &turn);

// Runs ./irsender with the machine's letter and the song number (the letter
// alone when the number is empty), waits for it, and reports its outcome on
// row 25. The cursor stays where the last text left it. With row, a send
// that went through is added to the history (send_history.h). The sender is
// run in a turn (takeSenderTurn), so that no other program drives the
// machine meanwhile.
void sendSongNumber(char letter, const char *number, const ResultRecord *row = nullptr);

// What the finder says of a sender's status (runProgram's): its message in
// Shift-JIS without the cursor move, or nullptr for a send that went through.
// Any other status it shows no message for reads as a failure in failed.
const char *senderMessage(int status, bool &failed);

} // namespace td
