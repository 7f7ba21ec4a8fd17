// Running another program and waiting for it.
#pragma once

namespace platform {

// Runs ./name (current directory only, never the PATH) with argv[0] = name and
// the given arguments, without a shell, and waits for it. Returns its exit
// code (0..255) when it exited, a value whose high byte is not 0 when a signal
// ended it, and -1 when it could not be run.
int runProgram(const char *name, const char *const *arguments, int argumentCount);

} // namespace platform
