#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

int lock(const char *name, int how) {
    // Closed on exec: a program started while it is held must not keep it.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? lockBusy : -1;
    }
    return fd;
}

} // namespace

int lockFile(const char *name) {
    return lock(name, LOCK_EX);
}

int tryLockFile(const char *name) {
    return lock(name, LOCK_EX | LOCK_NB);
}

void unlockFile(int descriptor) {
    if (descriptor < 0) return;
    ::flock(descriptor, LOCK_UN);
    ::close(descriptor);
}

} // namespace platform
