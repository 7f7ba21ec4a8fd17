// Running another program and waiting for it.
#pragma once

namespace platform {

// Runs ./name (current directory only, never the PATH) with argv[0] = name and
// the given arguments, without a shell, and waits for it. Returns its exit
// code (0..255) when it exited, a value whose high byte is not 0 when a signal
// ended it, and -1 when it could not be run.
//
// With terminalFd a terminal whose foreground is this process's group, the
// program runs in a process group of its own made the terminal's foreground,
// and the terminal is taken back when it ends; a stop of the program stops
// this process too. A signal that would end this process meanwhile
// (signals.h; one ignored stays ignored) ends the program's group first
// (SIGTERM, then SIGKILL after half a second) and sets *endedBy to the
// signal, for the caller to end by it in turn. Should this process be
// killed outright, the kernel kills the program.
int runProgram(const char *name, const char *const *arguments, int argumentCount,
               int terminalFd = -1, int *endedBy = nullptr);

// The same for a program with no terminal, run for a server: in a process
// group of its own, so that a Ctrl-C typed at the server's terminal does not
// reach it, and waited for until it ends, whatever signals come meanwhile
// (they are the caller's to take). Threads of the caller that do not block
// SIGCHLD only make the wait notice the end a little later.
int runProgramApart(const char *name, const char *const *arguments, int argumentCount);

} // namespace platform
