#include "platform/process.h"

#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

constexpr int maxArguments = 15;
constexpr std::size_t maxPath = 256;

// A descriptor closed on every return path.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// Blocks the given signals while alive; gives the old mask back at the end.
struct SignalsBlocked {
    sigset_t previous;
    explicit SignalsBlocked(const sigset_t &set) { ::pthread_sigmask(SIG_BLOCK, &set, &previous); }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;
};

// SIGCHLD at its default while alive, so that the child is not reaped
// behind the wait's back; the old action back at the end.
struct ChildSignalByDefault {
    struct sigaction previous;
    ChildSignalByDefault() {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(SIGCHLD, &byDefault, &previous);
    }
    ~ChildSignalByDefault() { ::sigaction(SIGCHLD, &previous, nullptr); }
    ChildSignalByDefault(const ChildSignalByDefault &) = delete;
    ChildSignalByDefault &operator=(const ChildSignalByDefault &) = delete;
};

// How long a child asked to end may take before it is killed.
constexpr int endGraceMs = 500;

// What the wait takes in itself, held off from the handlers: the child's
// end and every signal that would end this process, for it to end the child
// first. One ignored (by whoever started this process) stays ignored. A
// program run apart waits for SIGCHLD alone: the ending signals are the caller's.
sigset_t waitedSignals(bool apart = false) {
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    if (apart) return waited;
    for (int s = 1; s < NSIG; ++s)
        if (signalEndsByDefault(s) && !signalIgnored(s)) sigaddset(&waited, s);
    return waited;
}

bool isRunnableFile(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

// In the child, only async-signal-safe calls. Every signal gets its default
// disposition and the mask is emptied, whatever the finder ignores or blocks.
// posix_spawn is not used: glibc's leaves two of its internal signals ignored
// in the child, and an ignored signal stays ignored across exec.
[[noreturn]] void execChild(const char *path, char *const *argv, int reportFd, int terminalFd,
                            pid_t parent, bool apart) {
    // A parent killed outright (SIGKILL) cannot end its child: the kernel
    // does. A parent gone before the request is seen right after it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Its own process group, and the terminal's foreground when it has one
    // (SIGTTOU is blocked here).
    if (terminalFd >= 0 || apart) ::setpgid(0, 0);
    if (terminalFd >= 0) ::tcsetpgrp(terminalFd, ::getpid());
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (::sigaction(sig, &byDefault, nullptr) == 0) continue;
        // glibc refuses its own two real-time signals, but whoever started
        // the finder (make, for one) may have left them ignored: ask the
        // kernel directly, with its own sigaction layout.
        struct {
            void (*handler)(int);
            unsigned long flags;
            void (*restorer)();
            unsigned long mask;
        } kernelDefault = {SIG_DFL, 0, nullptr, 0};
        ::syscall(SYS_rt_sigaction, sig, &kernelDefault, nullptr, sizeof kernelDefault.mask);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, environ);
    // The exec failed (for a file without "#!" too: there is no shell fallback).
    int error = errno;
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// True when the child reported a failed exec; false once its exec closed the pipe.
bool execFailed(int readFd) {
    int error = 0;
    for (;;) {
        ssize_t n = ::read(readFd, &error, sizeof error);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 0x100 | WTERMSIG(status);
    return 0x100;
}

// The terminal back to this process's group; it may be in the background
// by now, so SIGTTOU is held off.
void takeTerminal(int terminalFd) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    SignalsBlocked blocked(ttou);
    ::tcsetpgrp(terminalFd, ::getpgrp());
}

// Asks the child (and its group, when it has one) to end, then kills it
// after a grace time; returns its status once reaped.
int endChild(pid_t pid, bool ownGroup) {
    const pid_t target = ownGroup ? -pid : pid;
    ::kill(target, SIGTERM);
    ::kill(target, SIGCONT);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return exitStatus(status);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= endGraceMs) break;
        const long leftMs = endGraceMs - elapsedMs;
        timespec wait{leftMs / 1000, (leftMs % 1000) * 1000000};
        ::sigtimedwait(&child, nullptr, &wait);
    }
    ::kill(target, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exitStatus(status);
}

// Waits for the child with SIGCHLD and the ending signals blocked. With the
// terminal handed over, a stop of the child stops this process too, so that
// the shell sees the job stopped; going on gives the terminal back to it.
int waitFor(pid_t pid, int terminalFd, int *endedBy, bool apart) {
    const sigset_t waited = waitedSignals(apart);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG | (terminalFd >= 0 ? WUNTRACED : 0));
        if (r == pid && WIFSTOPPED(status)) {
            takeTerminal(terminalFd);
            ::kill(::getpid(), SIGSTOP);
            ::tcsetpgrp(terminalFd, pid);
            ::kill(-pid, SIGCONT);
            continue;
        }
        if (r == pid) return exitStatus(status);
        if (r < 0 && errno != EINTR) return -1;
        // Apart, another thread may take SIGCHLD: the wait looks again now and then.
        const timespec slice{0, 100L * 1000 * 1000};
        const int signal =
            apart ? ::sigtimedwait(&waited, nullptr, &slice) : ::sigwaitinfo(&waited, nullptr);
        if (signal > 0 && signal != SIGCHLD) {
            if (endedBy) *endedBy = signal;
            return endChild(pid, terminalFd >= 0);
        }
    }
}

int run(const char *name, const char *const *arguments, int argumentCount, int terminalFd,
        int *endedBy, bool apart) {
    if (endedBy) *endedBy = 0;
    // A bare name only: a slash would reach outside the current directory.
    if (name == nullptr || name[0] == 0 || std::strchr(name, '/') != nullptr) return -1;
    if (argumentCount < 0 || argumentCount > maxArguments) return -1;

    char path[maxPath];
    std::size_t nameLength = std::strlen(name);
    if (nameLength + 3 > sizeof path) return -1;
    path[0] = '.';
    path[1] = '/';
    std::memcpy(path + 2, name, nameLength + 1);
    if (!isRunnableFile(path)) return -1;

    // execve takes char* const[]; it does not write through them.
    char *argv[maxArguments + 2];
    argv[0] = const_cast<char *>(name);
    for (int i = 0; i < argumentCount; ++i)
        argv[i + 1] = const_cast<char *>(arguments[i]);
    argv[argumentCount + 1] = nullptr;

    Descriptor readEnd, writeEnd;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];

    // Only a terminal whose foreground is this process's group is handed over.
    if (terminalFd >= 0 && ::tcgetpgrp(terminalFd) != ::getpgrp()) terminalFd = -1;
    SignalsBlocked blocked(waitedSignals(apart));
    ChildSignalByDefault childSignal;

    pid_t pid;
    {
        // No handler of this process may run in the child between fork and exec.
        sigset_t every;
        sigfillset(&every);
        SignalsBlocked all(every);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) execChild(path, argv, writeEnd.fd, terminalFd, parent, apart);
    }
    if (pid < 0) return -1;
    // Both sides set the group, whichever comes first.
    if (terminalFd >= 0 || apart) ::setpgid(pid, pid);
    if (terminalFd >= 0) ::tcsetpgrp(terminalFd, pid);
    writeEnd.reset();
    const bool failed = execFailed(readEnd.fd);
    int status = waitFor(pid, failed ? -1 : terminalFd, failed ? nullptr : endedBy, apart);
    if (terminalFd >= 0) takeTerminal(terminalFd);
    return failed ? -1 : status;
}

} // namespace

int runProgram(const char *name, const char *const *arguments, int argumentCount, int terminalFd,
               int *endedBy) {
    return run(name, arguments, argumentCount, terminalFd, endedBy, false);
}

int runProgramApart(const char *name, const char *const *arguments, int argumentCount) {
    return run(name, arguments, argumentCount, -1, nullptr, true);
}

} // namespace platform
