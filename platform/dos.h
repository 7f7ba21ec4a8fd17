// Files and the process, the way the finder's original operating system
// offered them: open read-only in binary mode, length, read into an address,
// close, and end the process with a status.
#pragma once

#include <cstdint>

namespace platform {

// A handle >= 0, or -1. The name "EMMXXXX0" opens the expanded-memory
// driver's device, and only while that driver is installed.
int fileOpen(const char *name);
// The length in bytes of an open file, or -1.
std::int64_t fileLength(int handle);
// Reads up to count bytes into address; the number read, 0 at the end, -1 on an error.
int fileRead(int handle, void *address, unsigned count);
void fileClose(int handle);

// Ends the process: the console is flushed and the terminal given back.
// A status of -1 is reported as 255.
[[noreturn]] void endProcess(int status);

// Called by endProcess before the process ends; the console layer sets it.
using ExitHook = void (*)();
void setExitHook(ExitHook hook);

} // namespace platform
