#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Blocks every signal while alive, so that no handler of this process runs
// in the child between fork and exec; gives the old mask back at the end.
struct AllSignalsBlocked {
    sigset_t previous;
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked &) = delete;
    AllSignalsBlocked &operator=(const AllSignalsBlocked &) = delete;
};

bool isRunnableFile(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

// In the child, only async-signal-safe calls. Every signal gets its default
// disposition and the mask is emptied, whatever the finder ignores or blocks.
// posix_spawn is not used: glibc's leaves two of its internal signals ignored
// in the child, and an ignored signal stays ignored across exec.
[[noreturn]] void execChild(const char *path, char *const *argv, int reportFd) {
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

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 0x100 | WTERMSIG(status);
    return 0x100;
}

} // namespace

int runProgram(const char *name, const char *const *arguments, int argumentCount) {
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

    pid_t pid;
    {
        AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) execChild(path, argv, writeEnd.fd);
    }
    if (pid < 0) return -1;
    writeEnd.reset();
    if (execFailed(readEnd.fd)) {
        waitFor(pid);
        return -1;
    }
    return waitFor(pid);
}

} // namespace platform
