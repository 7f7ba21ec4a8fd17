#include "platform/terminal.h"

#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

int terminalFd = -1;
termios saved;
bool haveSaved = false;
TerminalMode current = TerminalMode::original;
// A program had the terminal: its modes are whatever it left, so even in
// TerminalMode::original the start's modes are to be put back.
bool handedOver = false;
volatile std::sig_atomic_t resumed = 0;   // continued: the modes are to be entered again
volatile std::sig_atomic_t continued = 0; // continued: news for the console
volatile std::sig_atomic_t resized = 0;   // a SIGWINCH came: news for the console

// Every handler runs on a stack of its own, in case a fault was the stack's.
alignas(16) char handlerStack[1 << 16];

// Signal handlers: only the saved modes are put back, then the signal's own
// action runs, or a flag is set.
void putBackSaved() {
    if (haveSaved) ::tcsetattr(terminalFd, TCSANOW, &saved);
}

void setAction(int signal, void (*handler)(int), int flags = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SIGTTOU blocked, tcsetattr works from a background process too instead of stopping it.
    // Blocking the ending signals keeps a second one from breaking into the restoring.
    sigaddset(&action.sa_mask, SIGTTOU);
    addEndingSignals(action.sa_mask);
    action.sa_flags = SA_RESTART | flags;
    ::sigaction(signal, &action, nullptr);
}

void raiseDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // A signal is blocked while its own handler runs, so without this the raise would stay pending
    // and the default action would not happen here.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
}

void onEndSignal(int signal) {
    putBackSaved();
    // Normally does not return. The exit below is the fallback, with the shell's numbering:
    // SIGTERM, 15, gives 143.
    raiseDefault(signal);
    ::_exit(128 + signal);
}

void onStop(int) {
    const int savedErrno = errno;
    putBackSaved();
    raiseDefault(SIGTSTP); // stops here until continued
    // raiseDefault left the default action in place; without this the next Ctrl-Z would stop the
    // process with the console's modes still set.
    setAction(SIGTSTP, onStop);
    resumed = 1;
    continued = 1;
    errno = savedErrno;
}

// Needed besides onStop because SIGSTOP cannot be caught: the continue is then the only sign that
// the modes may have changed.
void onContinue(int) {
    resumed = 1;
    continued = 1;
}

void onResize(int) {
    resized = 1;
}

void installUnlessIgnored(int signal, void (*handler)(int), int flags = 0) {
    if (!signalIgnored(signal)) setAction(signal, handler, flags);
}

termios modesFor(TerminalMode mode) {
    // Starting from the saved modes leaves alone whatever the user has set and keys does not need
    // changed.
    termios t = saved;
    if (mode == TerminalMode::keys) {
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        // Ctrl-C and Ctrl-Z go on making signals, which the handlers above rely on.
        t.c_lflag |= ISIG;
        // Without ICRNL, Enter arrives as CR (13) and not as LF.
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    return t;
}

void apply(TerminalMode mode) {
    termios t = modesFor(mode);
    while (::tcsetattr(terminalFd, TCSANOW, &t) != 0 && errno == EINTR) {
    }
    current = mode;
    handedOver = false;
}

} // namespace

bool terminalOpen(int fd) {
    // A second call keeps the first terminal, whatever fd it is given.
    if (haveSaved) return true;
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return false;
    terminalFd = fd;
    // Set before any handler is installed, so that a handler finds modes to put back.
    haveSaved = true;
    stack_t alternate{};
    alternate.ss_sp = handlerStack;
    alternate.ss_size = sizeof handlerStack;
    ::sigaltstack(&alternate, nullptr);
    for (int s = 1; s < NSIG; ++s)
        if (signalEndsByDefault(s)) installUnlessIgnored(s, onEndSignal, SA_ONSTACK);
    installUnlessIgnored(SIGTSTP, onStop);
    setAction(SIGCONT, onContinue);
    setAction(SIGWINCH, onResize);
    return true;
}

int terminalEndOfInputByte() {
    // Read from the saved modes; often 4, Ctrl-D. -1 stands for a terminal with that key disabled.
    if (!haveSaved || saved.c_cc[VEOF] == _POSIX_VDISABLE) return -1;
    return saved.c_cc[VEOF];
}

void terminalEnter(TerminalMode mode) {
    if (!haveSaved || (mode == current && !handedOver)) return;
    apply(mode);
}

void terminalRestore() {
    if (!haveSaved || (current == TerminalMode::original && !handedOver)) return;
    // A process in the background would be stopped by SIGTTOU here.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    while (::tcsetattr(terminalFd, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    current = TerminalMode::original;
    handedOver = false;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void terminalHandOver() {
    terminalRestore();
    if (haveSaved) handedOver = true;
}

// Returns 1 when fd has input or has hung up, 0 on timeout, -1 on an error and 2 when there is
// news. The news stays until terminalTakeNews is called, so waiting again without it returns 2 at
// once.
int terminalWaitInput(int fd, int timeoutMs) {
    for (;;) {
        // A stop or continue between the check and the wait would leave the
        // wait in the wrong mode: both are held back until ppoll.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGCONT);
        sigaddset(&block, SIGTSTP);
        sigaddset(&block, SIGWINCH);
        ::sigprocmask(SIG_BLOCK, &block, &old);
        if (resumed) {
            resumed = 0;
            if (haveSaved && current != TerminalMode::original) apply(current);
        }
        if (continued || resized) {
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            return 2;
        }
        // ppoll swaps this mask in and out in one step, so a signal held back since the check
        // above interrupts the wait instead of being missed.
        sigset_t during = old;
        sigdelset(&during, SIGCONT);
        sigdelset(&during, SIGTSTP);
        sigdelset(&during, SIGWINCH);
        // 1500 ms becomes 1 s and 500000000 ns; a negative timeout waits without limit.
        timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        pollfd p{fd, POLLIN, 0};
        int r = ::ppoll(&p, 1, timeoutMs < 0 ? nullptr : &limit, &during);
        const int error = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (r > 0) return 1;
        if (r == 0) return 0;
        // After a signal the loop goes round to look at the flags again.
        if (error != EINTR) return -1;
    }
}

TerminalNews terminalTakeNews() {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCONT);
    sigaddset(&block, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    // Read and cleared with both signals blocked, so one arriving in between is not wiped out
    // unseen.
    TerminalNews news{continued != 0, resized != 0};
    continued = 0;
    resized = 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return news;
}

int terminalDescriptor() {
    return haveSaved ? terminalFd : -1;
}

void terminalDiscardInput() {
    if (haveSaved) ::tcflush(terminalFd, TCIFLUSH);
}

// For use outside a handler, such as passing on a signal that ended a program's run; the parent
// then sees a death by that signal.
void terminalEndBySignal(int signal) {
    terminalRestore();
    raiseDefault(signal);
    ::_exit(128 + signal);
}

bool terminalSize(int fd, int &columns, int &rows) {
    winsize w{};
    if (!::isatty(fd) || ::ioctl(fd, TIOCGWINSZ, &w) != 0) return false;
    columns = w.ws_col;
    rows = w.ws_row;
    return true;
}

} // namespace platform
