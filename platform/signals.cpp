#include "platform/signals.h"

namespace platform {

namespace {

// No system call tells what a default action is; these are the signals whose
// default leaves the process running (ignored, stopped, continued). Every
// other signal ends it, so a new one the system adds is counted as ending.
constexpr int leftRunning[] = {SIGCHLD, SIGURG,  SIGWINCH, SIGCONT,
                               SIGTSTP, SIGTTIN, SIGTTOU,  SIGSTOP};

} // namespace

bool signalEndsByDefault(int signal) {
    if (signal <= 0 || signal >= NSIG || signal == SIGKILL) return false;
    for (int s : leftRunning)
        if (s == signal) return false;
    // glibc keeps two real-time signals for itself and refuses even to tell
    // their action.
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0;
}

void addEndingSignals(sigset_t &set) {
    for (int s = 1; s < NSIG; ++s)
        if (signalEndsByDefault(s)) sigaddset(&set, s);
}

bool signalIgnored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace platform
