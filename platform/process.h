// Running another program and waiting for it.
#pragma once

#include <atomic>

namespace platform {

// Statuses beside the exit code 0..255 (the low byte then names the signal).
constexpr int runSignalled = 0x100; // a signal ended it
constexpr int runStopped = 0x200;   // a stop signal stopped it, and it was ended for that
constexpr int runCutShort = 0x300;  // the caller asked it to stop, and it was ended

// The variable a recorded run (recordFile below) starts with, "NAME=MARK",
// which its children inherit: a group named in a record is ended only when a
// process in it bears the record's mark, never a group that merely has the
// same number since.
constexpr char runMarkName[] = "TUNEDECK_RUN";

// Runs ./name (current directory only, never the PATH) with argv[0] = name and
// the given arguments, without a shell, and waits for it. Returns its exit
// code (0..255) when it exited, runSignalled | the signal when a signal ended
// it, and -1 when it could not be run (no such regular file, or not runnable).
//
// With terminalFd a terminal whose foreground is this process's group, the
// program runs in a process group of its own made the terminal's foreground,
// and the terminal is taken back when it ends; a stop of the program stops
// this process too. A signal that would end this process meanwhile
// (signals.h; one ignored stays ignored) ends the program's group first
// (SIGTERM, then SIGKILL after half a second) and sets *endedBy to the
// signal, for the caller to end by it in turn. Should this process be
// killed outright, the kernel kills the program.
//
// A program in a group of its own leaves nothing running: once it has
// ended, whatever else of its group runs on is ended too (SIGTERM, then
// SIGKILL). With recordFile, the group and a mark are written into that
// file (never through a link) while the program runs, and the file is
// removed afterwards; should this process be killed outright meanwhile, the
// record is left for endRecordedGroup.
int runProgram(const char *name, const char *const *arguments, int argumentCount,
               int terminalFd = -1, int *endedBy = nullptr, const char *recordFile = nullptr);

// How a program run for a server is watched.
struct ApartWatch {
    const char *recordFile = nullptr;        // as for runProgram
    const std::atomic<bool> *stop = nullptr; // set: the caller is stopping
    int stopGraceMs = 10000;                 // how long it may finish after stop is set
};

// The same for a program with no terminal, run for a server: in a process
// group of its own, so that a Ctrl-C typed at the server's terminal does not
// reach it, with standard input /dev/null (no one is there to answer it), and
// waited for until it ends, whatever signals come meanwhile (they are the
// caller's to take). A program stopped (SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP)
// would hold the server for ever: its group is ended, and the status is
// runStopped | the signal. Once watch.stop is set, the program has
// watch.stopGraceMs to finish; then its group is ended and the status is
// runCutShort. Threads of the caller that do not block SIGCHLD only make the
// wait notice the end a little later.
int runProgramApart(const char *name, const char *const *arguments, int argumentCount,
                    const ApartWatch &watch = {});

// Ends what a run recorded in recordFile left running when its runner was
// killed outright (SIGTERM to its group, SIGKILL half a second later), and
// removes the record. Only a group in which a process bears the record's
// mark is ended. Returns the number of its processes found running, 0 when
// there was none, no record, or one that is no regular file.
int endRecordedGroup(const char *recordFile);

} // namespace platform
