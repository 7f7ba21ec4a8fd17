// Handing a song number to the sender program that drives the karaoke machine.
#pragma once

namespace td {

// Runs ./irsender with the machine's letter and the song number (the letter
// alone when the number is empty), waits for it, and reports its outcome on
// row 25. The cursor stays where the last text left it.
void sendSongNumber(char letter, const char *number);

} // namespace td
