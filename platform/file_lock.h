// An exclusive lock on a file that is already there, for programs that must
// take turns with it.
#pragma once

namespace platform {

// Waits until this process holds the exclusive lock on name (flock: it goes
// with the process when it ends, and leaves no file behind). Returns the
// descriptor that holds it, or -1 when the file cannot be opened for reading:
// then there is nothing to take turns with, and the caller goes on.
int lockFile(const char *name);
// Lets the lock go; -1 is ignored.
void unlockFile(int descriptor);

} // namespace platform
