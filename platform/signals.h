// The system's signals by what their default action does to a process.
#pragma once

#include <csignal>

namespace platform {

// True when the default action of signal ends the process (with a core or
// without) and a handler can be set for it: of 1 to NSIG - 1, every signal
// but those whose default is to be ignored, to stop or to continue, SIGKILL
// (no handler) and the C library's own (it refuses a handler for them).
// The real-time signals and the rarer ones (SIGTRAP, SIGSYS, SIGPWR, SIGIO,
// SIGSTKFLT) are among them.
bool signalEndsByDefault(int signal);

// set with every signal signalEndsByDefault names added.
void addEndingSignals(sigset_t &set);

// True when signal is ignored now (SIG_IGN).
bool signalIgnored(int signal);

} // namespace platform
