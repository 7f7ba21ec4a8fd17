// Handing a song number to the sender program that drives the karaoke machine.
#pragma once

#include "model/tables.h"

namespace td {

// The sender, run from the catalogue's folder.
constexpr char senderName[] = "irsender";

// Runs ./irsender with the machine's letter and the song number (the letter
// alone when the number is empty), waits for it, and reports its outcome on
// row 25. The cursor stays where the last text left it. With row, a send
// that went through is added to the history (send_history.h). The sender is
// run holding the lock on ./irsender, so that no other program drives the
// machine meanwhile.
void sendSongNumber(char letter, const char *number, const ResultRecord *row = nullptr);

// What the finder says of a sender's status (runProgram's): its message in
// Shift-JIS without the cursor move, or nullptr for a send that went through.
// Any other status it shows no message for reads as a failure in failed.
const char *senderMessage(int status, bool &failed);

} // namespace td
