#include "platform/process.h"

#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// How often a group being ended is looked at again.
constexpr int endPollMs = 20;
// Environments longer than this go to the program as they are, unmarked.
constexpr int maxEnvironment = 4096;
// "\0NAME=MARK\0" with room to spare: the mark is a pid and a time.
constexpr std::size_t maxMarkEntry = 96;

long msSince(const timespec &start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

void sleepMs(int ms) {
    timespec t{0, ms * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// What waits take in themselves, held off from the handlers: the child's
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

// ---- the processes of a group, as /proc shows them ----

// Reads what fits of a small /proc file; its length, or -1.
ssize_t readProcFile(const char *path, char *out, std::size_t capacity) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    ssize_t n;
    while ((n = ::read(fd, out, capacity)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return n;
}

// The process group of a running process; false for one gone, a zombie
// (nothing to end) or one that cannot be read.
bool runningInGroup(long pid, pid_t &group) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char stat[512];
    const ssize_t n = readProcFile(path, stat, sizeof stat - 1);
    if (n <= 0) return false;
    stat[n] = 0;
    // The name in parentheses may hold anything, a ")" too: the last one ends it.
    const char *close = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0, pgrp = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3)
        return false;
    group = static_cast<pid_t>(pgrp);
    return state != 'Z' && state != 'X';
}

// True when the environment pid started with holds entry ("\0NAME=VALUE\0").
bool environmentHolds(long pid, const char *entry, std::size_t entryLength) {
    if (entryLength == 0 || entryLength > maxMarkEntry) return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
    Descriptor file;
    file.fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return false;
    // The first variable has no NUL before it: one is put there.
    char window[4096 + maxMarkEntry];
    std::size_t have = 1;
    window[0] = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, window + have, sizeof window - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
        if (::memmem(window, have, entry, entryLength) != nullptr) return true;
        // The end of this window may hold the start of the entry.
        const std::size_t keep = have < entryLength ? have : entryLength - 1;
        std::memmove(window, window + have - keep, keep);
        have = keep;
    }
}

// The running processes of group, but skip; with entry, only those whose
// environment holds it.
int countInGroup(pid_t group, pid_t skip, const char *entry = nullptr,
                 std::size_t entryLength = 0) {
    Descriptor proc;
    proc.fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc.fd < 0) return 0;
    int count = 0;
    alignas(8) char entries[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, proc.fd, entries, sizeof entries);
        if (n <= 0) return count;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length = 0;
            std::memcpy(&length, entries + at + 16, sizeof length);
            const char *name = entries + at + 19;
            at += length;
            char *end = nullptr;
            const long pid = std::strtol(name, &end, 10);
            pid_t itsGroup = 0;
            if (pid <= 0 || *end != 0 || pid == skip || !runningInGroup(pid, itsGroup) ||
                itsGroup != group)
                continue;
            if (entry == nullptr || environmentHolds(pid, entry, entryLength)) ++count;
        }
    }
}

// Ends group (SIGTERM, then SIGKILL after the grace time) unless nothing of
// it, but skip, runs; returns how many of it ran.
int endGroup(pid_t group, pid_t skip) {
    const int found = countInGroup(group, skip);
    if (found == 0) return 0;
    ::kill(-group, SIGTERM);
    ::kill(-group, SIGCONT);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool killed = false;
    while (countInGroup(group, skip) > 0) {
        const long elapsed = msSince(start);
        if (!killed && elapsed >= endGraceMs) {
            ::kill(-group, SIGKILL);
            killed = true;
        }
        if (elapsed >= 2L * endGraceMs) break; // in uninterruptible sleep: nothing more to do
        sleepMs(endPollMs);
    }
    return found;
}

// ---- the record of a run ----

// "NAME=MARK" for this run: this process and the time make it unique.
void makeMark(char (&entry)[maxMarkEntry]) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::snprintf(entry, sizeof entry, "%s=%ld.%ld.%09ld", runMarkName,
                  static_cast<long>(::getpid()), static_cast<long>(now.tv_sec), now.tv_nsec);
}

// The environment with the mark in place of any old one; false when it is
// too long to copy here.
bool markedEnvironment(char *entry, char *(&out)[maxEnvironment + 2]) {
    const std::size_t nameLength = sizeof runMarkName - 1;
    int count = 0;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, runMarkName, nameLength) == 0 && (*e)[nameLength] == '=') continue;
        if (count == maxEnvironment) return false;
        out[count++] = *e;
    }
    out[count++] = entry;
    out[count] = nullptr;
    return true;
}

// The record: "GROUP MARK\n", never through a link or into anything but a
// regular file. False when it could not be made.
bool writeRecord(const char *file, pid_t group, const char *entry) {
    Descriptor record;
    record.fd = ::open(
        file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (record.fd < 0) return false;
    struct stat st;
    if (::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char line[maxMarkEntry + 24];
    const int n = std::snprintf(line, sizeof line, "%ld %s\n", static_cast<long>(group),
                                entry + sizeof runMarkName);
    return ::write(record.fd, line, static_cast<std::size_t>(n)) == n;
}

// ---- the run ----

// In the child, only async-signal-safe calls. Every signal gets its default
// disposition and the mask is emptied, whatever the finder ignores or blocks.
// posix_spawn is not used: glibc's leaves two of its internal signals ignored
// in the child, and an ignored signal stays ignored across exec.
// go: the pipe of the parent's word to go on (a byte, or its end), once the
// record names this process's group; -1s when there is no record to wait for.
[[noreturn]] void execChild(const char *path, char *const *argv, char *const *envp, int reportFd,
                            const int (&go)[2], int terminalFd, pid_t parent, bool apart) {
    // A parent killed outright (SIGKILL) cannot end its child: the kernel
    // does. A parent gone before the request is seen right after it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Its own process group, and the terminal's foreground when it has one
    // (SIGTTOU is blocked here).
    if (terminalFd >= 0 || apart) ::setpgid(0, 0);
    if (terminalFd >= 0) ::tcsetpgrp(terminalFd, ::getpid());
    if (apart) {
        // Nobody can answer a read; a terminal read would stop it in the background.
        const int nothing = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (nothing >= 0 && nothing != 0) {
            ::dup2(nothing, 0);
            ::close(nothing);
        }
    }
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
    if (go[0] >= 0) {
        ::close(go[1]); // the parent's end: its death must read as the end
        char word = 0;
        while (::read(go[0], &word, 1) < 0 && errno == EINTR) {
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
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
    if (WIFSIGNALED(status)) return runSignalled | WTERMSIG(status);
    return runSignalled;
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
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (ownGroup) endGroup(pid, pid); // what of its group ignored the TERM
            return exitStatus(status);
        }
        const long elapsedMs = msSince(start);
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
// Apart, a stop ends the child's group. Once the child has ended, and before
// it is reaped (so that its group's number cannot be taken meanwhile), the
// rest of its own group is ended.
int waitFor(pid_t pid, int terminalFd, int *endedBy, bool apart, const ApartWatch &watch) {
    const sigset_t waited = waitedSignals(apart);
    const bool ownGroup = terminalFd >= 0 || apart;
    timespec stopAsked{};
    bool stopSeen = false;
    for (;;) {
        siginfo_t info{};
        if (ownGroup && ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 &&
            info.si_pid == pid) {
            if (apart) {
                endChild(pid, true);
                return runStopped | (info.si_status & 0xFF);
            }
            takeTerminal(terminalFd);
            ::kill(::getpid(), SIGSTOP);
            ::tcsetpgrp(terminalFd, pid);
            ::kill(-pid, SIGCONT);
            continue;
        }
        info = siginfo_t{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid) {
            if (ownGroup) endGroup(pid, pid);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return exitStatus(status);
        }
        if (r < 0 && errno != EINTR) return -1;
        if (!apart) {
            const int signal = ::sigwaitinfo(&waited, nullptr);
            if (signal > 0 && signal != SIGCHLD) {
                if (endedBy) *endedBy = signal;
                return endChild(pid, terminalFd >= 0);
            }
            continue;
        }
        if (watch.stop != nullptr && watch.stop->load()) {
            if (!stopSeen) {
                ::clock_gettime(CLOCK_MONOTONIC, &stopAsked);
                stopSeen = true;
            } else if (msSince(stopAsked) >= watch.stopGraceMs) {
                endChild(pid, true);
                return runCutShort;
            }
        }
        // Another thread may take SIGCHLD: the wait looks again now and then.
        const timespec slice{0, 100L * 1000 * 1000};
        ::sigtimedwait(&waited, nullptr, &slice);
    }
}

int run(const char *name, const char *const *arguments, int argumentCount, int terminalFd,
        int *endedBy, bool apart, const ApartWatch &watch) {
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
    // A FIFO or a device would block the exec or be no program: only a regular file runs.
    if (!isRunnableFile(path)) return -1;

    // execve takes char* const[]; it does not write through them.
    char *argv[maxArguments + 2];
    argv[0] = const_cast<char *>(name);
    for (int i = 0; i < argumentCount; ++i)
        argv[i + 1] = const_cast<char *>(arguments[i]);
    argv[argumentCount + 1] = nullptr;

    Descriptor readEnd, writeEnd, goRead, goWrite;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];

    // Only a terminal whose foreground is this process's group is handed over.
    if (terminalFd >= 0 && ::tcgetpgrp(terminalFd) != ::getpgrp()) terminalFd = -1;
    const bool ownGroup = terminalFd >= 0 || apart;
    // A record is kept only of a group of the program's own.
    const char *recordFile = ownGroup ? watch.recordFile : nullptr;
    char markEntry[maxMarkEntry];
    char *marked[maxEnvironment + 2];
    char *const *envp = environ;
    if (recordFile != nullptr) {
        makeMark(markEntry);
        if (markedEnvironment(markEntry, marked))
            envp = marked;
        else
            recordFile = nullptr; // it could never be told from another group
    }
    // The program starts only once its record is written, so that nothing
    // it starts runs unrecorded.
    if (recordFile != nullptr) {
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        goRead.fd = fds[0];
        goWrite.fd = fds[1];
    }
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
        if (pid == 0)
            execChild(path, argv, envp, writeEnd.fd, {goRead.fd, goWrite.fd}, terminalFd, parent,
                      apart);
    }
    if (pid < 0) return -1;
    // Both sides set the group, whichever comes first.
    if (ownGroup) ::setpgid(pid, pid);
    if (terminalFd >= 0) ::tcsetpgrp(terminalFd, pid);
    const bool recorded = recordFile != nullptr && writeRecord(recordFile, pid, markEntry);
    if (goWrite.fd >= 0) {
        const char word = 1; // go on
        while (::write(goWrite.fd, &word, 1) < 0 && errno == EINTR) {
        }
    }
    goWrite.reset();
    goRead.reset();
    writeEnd.reset();
    const bool failed = execFailed(readEnd.fd);
    int status = waitFor(pid, failed ? -1 : terminalFd, failed ? nullptr : endedBy, apart, watch);
    if (terminalFd >= 0) takeTerminal(terminalFd);
    if (recorded) ::unlink(recordFile);
    return failed ? -1 : status;
}

} // namespace

int runProgram(const char *name, const char *const *arguments, int argumentCount, int terminalFd,
               int *endedBy, const char *recordFile) {
    ApartWatch watch;
    watch.recordFile = recordFile;
    return run(name, arguments, argumentCount, terminalFd, endedBy, false, watch);
}

int runProgramApart(const char *name, const char *const *arguments, int argumentCount,
                    const ApartWatch &watch) {
    return run(name, arguments, argumentCount, -1, nullptr, true, watch);
}

int endRecordedGroup(const char *recordFile) {
    Descriptor record;
    record.fd = ::open(recordFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (record.fd < 0) return 0;
    struct stat st;
    if (::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char line[maxMarkEntry + 24];
    ssize_t n;
    while ((n = ::read(record.fd, line, sizeof line - 1)) < 0 && errno == EINTR) {
    }
    record.reset();
    ::unlink(recordFile);
    if (n <= 0) return 0;
    line[n] = 0;
    // "GROUP MARK\n": the mark is digits and dots.
    char *end = nullptr;
    const long group = std::strtol(line, &end, 10);
    if (group <= 1 || group == ::getpgrp() || *end != ' ') return 0;
    const char *mark = end + 1;
    const std::size_t markLength = std::strspn(mark, "0123456789.");
    if (markLength == 0 || mark[markLength] != '\n') return 0;
    char entry[maxMarkEntry + 2];
    const int entryLength = std::snprintf(entry, sizeof entry, "%c%s=%.*s%c", 0, runMarkName,
                                          static_cast<int>(markLength), mark, 0);
    if (entryLength <= 0 || static_cast<std::size_t>(entryLength) >= sizeof entry) return 0;
    const pid_t target = static_cast<pid_t>(group);
    if (countInGroup(target, 0, entry, static_cast<std::size_t>(entryLength)) == 0) return 0;
    return endGroup(target, 0);
}

} // namespace platform
