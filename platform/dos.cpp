#include "platform/dos.h"

#include "platform/ems_driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
// The device handle stands apart from real descriptors.
constexpr int emsDeviceHandle = 1 << 30;
ExitHook exitHook = nullptr;
} // namespace

int fileOpen(const char *name) {
    if (std::strcmp(name, "EMMXXXX0") == 0) return emsInstalled() ? emsDeviceHandle : -1;
    int fd;
    // Without a wait: a FIFO would block the open until a writer came.
    do
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    // Only a regular file reads as a file; a directory, a FIFO or a device
    // does not open. The check is on what was opened, not on the name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::int64_t fileLength(int handle) {
    if (handle == emsDeviceHandle) return 0;
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return st.st_size;
}

int fileRead(int handle, void *address, unsigned count) {
    if (handle == emsDeviceHandle) return 0;
    auto *at = static_cast<unsigned char *>(address);
    unsigned done = 0;
    // A short read only at the end of the file, as the caller expects.
    while (done < count) {
        ssize_t n = ::read(handle, at + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

void fileClose(int handle) {
    if (handle != emsDeviceHandle) ::close(handle);
}

void setExitHook(ExitHook hook) {
    exitHook = hook;
}

void endProcess(int status) {
    if (exitHook) exitHook();
    std::exit(status & 0xFF);
}

} // namespace platform
