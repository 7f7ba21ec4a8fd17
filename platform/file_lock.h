// An exclusive lock on a file or folder that is already there, for programs
// that must take turns with it.
#pragma once

namespace platform {

// Waits until this process holds the exclusive lock on name (flock: it goes
// with the process when it ends, and leaves no file behind). Returns the
// descriptor that holds it, or -1 when it cannot be opened for reading:
// then there is nothing to take turns with, and the caller goes on. The open
// never waits (a FIFO has no writer to wait for) and never passes a link.
int lockFile(const char *name);
// The same without the wait: lockBusy when another process holds the lock.
int tryLockFile(const char *name);
constexpr int lockBusy = -2;
// Lets the lock go; -1 is ignored.
void unlockFile(int descriptor);

} // namespace platform
