/*
 * Gives a command-line tool its input and an output that appears complete or not at all.
 * openOutput picks one of two routes: a regular file is built in a temporary file in its own
 * folder and renamed over the target, while anything else collects in a spool that is copied out
 * at the end. writeOutput adds bytes to either, and then finishOutput puts them in place or
 * abandonOutput drops them. Signal handlers only set a flag, which the loops here consult when a
 * call is interrupted and which the caller must check between steps.
 */
#include "catalogue/whole_file.h"

#include "util/link_target.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wholefile {

namespace {

// The handler does nothing but store here, since little else is allowed inside one; volatile makes
// the loops outside read it afresh.
volatile std::sig_atomic_t caught = 0; // the ending signal that came, or 0

void onEndingSignal(int signal) {
    caught = signal;
}

// A file with no name in folder, for bytes that are put in place at the
// end: nothing is left behind whatever ends the process.
int unnamedFile(const std::string &folder, std::string &named, std::string &error) {
    named.clear();
    // Read access is needed too, because finishOutput copies a spool back out of this descriptor.
    // Mode 0600 keeps the contents private until openOutput sets the final mode.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, removed on every
    // way out but a SIGKILL.
    named = folder + "/.tunedeck.XXXXXX";
    // mkostemp overwrites the X's in place, so named then holds the real name. A non-empty named
    // is how callers know that there is a file to unlink.
    const int fallback = ::mkostemp(named.data(), O_CLOEXEC);
    if (fallback < 0) {
        error = std::strerror(errno);
        named.clear();
    }
    return fallback;
}

bool writeFully(int fd, std::string_view bytes) {
    // One write may take only part of the bytes, so the loop goes on from where it stopped.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interruption by some other signal is retried; after an ending signal the write
            // fails with EINTR, so that the tool can clean up and stop.
            if (errno == EINTR && caught == 0) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns false so that a caller can report and fail in one statement. The error comes in as a
// value because errno may change before it is printed.
bool failed(const cli::Program &program, const Output &out, int error) {
    std::fprintf(stderr, "%.*s: %s cannot be written: %s\n", static_cast<int>(program.name.size()),
                 program.name.data(), out.shown.c_str(), std::strerror(error));
    return false;
}

} // namespace

bool readAt(int fd, long long offset, std::size_t length, std::string &out) {
    out.resize(length);
    std::size_t got = 0;
    // pread leaves the descriptor's own position alone, so bytes already written can be read back
    // while later writes still land at the end. Asked for 100 bytes at offset 50 of a 120-byte
    // file, it gets 70, then 0, and out is cut to 70.
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got,
                                  static_cast<off_t>(offset + static_cast<long long>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return got > 0;
}

int openInput(const std::string &name, bool regularOnly, std::string &error) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could show that it
    // is not a regular file.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = "it is a directory";
    } else if (regularOnly && !S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
    } else {
        // The flag served only the open; it is taken off so that the caller gets an ordinary
        // blocking descriptor.
        if (regularOnly) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

InputOutput inputOutput(const cli::Program &program, int argc, const char *const *argv,
                        const char *operandName, ExtraOption options, void *context) {
    InputOutput io;
    bool haveInput = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "-o") {
            if (i + 1 == argc) cli::usageError(program, "-o wants a FILE");
            io.output = argv[++i];
            // Refusing an empty name here means that an empty io.output can only stand for no -o
            // at all.
            if (io.output.empty()) cli::usageError(program, "-o wants a FILE");
        } else if (!optionsEnded && cli::isOption(argument)) {
            cli::answerStandardOption(program, argument);
            const int took = options ? options(context, argc, argv, i) : 0;
            if (took == 0) cli::unknownOption(program, argument);
            // The loop's own ++i accounts for one argument, so only the rest are skipped: an
            // option at 3 that took 2 moves i to 4, and the loop to 5.
            i += took - 1;
        } else if (haveInput) {
            cli::usageError(program, std::string("takes one ") + operandName + " at most");
        } else {
            io.input = argument;
            haveInput = true;
        }
    }
    return io;
}

void catchEndingSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue; // ignored by the caller: stays so
        struct sigaction action {};
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a waiting read returns
        ::sigaction(signal, &action, nullptr);
    }
}

int caughtSignal() {
    return caught;
}

void endBySignal(int signal) {
    // With the default action back and the signal unblocked, raise ends the process and its parent
    // sees death by that signal. A blocked signal would merely stay pending. The _exit is the
    // fallback, giving 130 for SIGINT (2).
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

Opened openOutput(const cli::Program &program, const std::string &name, dev_t inputDevice,
                  ino_t inputInode, Output &out) {
    // Filled in before anything can fail, with -1 for both descriptors, so that abandonOutput is
    // right on every early return below.
    out = Output{name.empty() || name == "-" ? "standard output" : name, {}, {}, -1, -1, false, 0};
    const auto said = [&](const std::string &why) {
        std::fprintf(stderr, "%.*s: %s cannot be written: %s\n",
                     static_cast<int>(program.name.size()), program.name.data(), out.shown.c_str(),
                     why.c_str());
        abandonOutput(out);
        return Opened::cannot;
    };
    // Device and inode together identify a file whatever path or link led to it. Only regular
    // files count: a terminal may well be both input and output.
    const auto sameAsInput = [&](const struct stat &info) {
        return S_ISREG(info.st_mode) && info.st_dev == inputDevice && info.st_ino == inputInode;
    };
    const auto refuseSame = [&] {
        std::fprintf(stderr, "%.*s: %s is the input: name another file with -o\n",
                     static_cast<int>(program.name.size()), program.name.data(), out.shown.c_str());
        abandonOutput(out);
        return Opened::sameAsInput;
    };
    std::string why;
    struct stat info {};
    if (name.empty() || name == "-") {
        // The shell may have redirected standard output to the input file, which no name would
        // reveal.
        if (::fstat(1, &info) == 0 && sameAsInput(info)) return refuseSame();
        out.through = 1;
    } else if (::stat(name.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return said("it is a directory");
        if (sameAsInput(info)) return refuseSame();
        if (!S_ISREG(info.st_mode)) {
            // A device, a FIFO, /dev/stdout on a pipe: written to as it is,
            // never replaced.
            out.through = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
            if (out.through < 0) return said(std::strerror(errno));
            out.closeThrough = true;
        } else if (char *resolved = ::realpath(name.c_str(), nullptr)) {
            out.target = resolved; // where the links end, /proc's own included
            std::free(resolved);
        } else {
            return said(std::strerror(errno));
        }
    } else if (errno != ENOENT) {
        return said(std::strerror(errno));
    } else if (!util::linkTarget(name, out.target, why)) { // a new file, maybe behind a link
        return said(why);
    }
    if (out.through >= 0) {
        const char *folder = std::getenv("TMPDIR");
        // Nothing reaches the pipe or device until finishOutput, so a run that fails earlier sends
        // no partial output.
        out.fd = unnamedFile(folder && *folder ? folder : "/tmp", out.temporary, why);
        if (out.fd < 0) return said(why);
        if (!out.temporary.empty()) {
            ::unlink(out.temporary.c_str()); // a spool needs no name
            out.temporary.clear();
        }
        return Opened::ready;
    }
    // The temporary file must be in the target's own folder, since neither rename nor linkat works
    // across file systems.
    out.fd = unnamedFile(util::folderOf(out.target), out.temporary, why);
    if (out.fd < 0) return said(why);
    struct stat old {};
    mode_t mode = 0;
    // A replaced file passes its permission bits on to the new one. A new file gets what a plain
    // creation would give: with umask 022, 0666 becomes 0644.
    if (::stat(out.target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(out.fd, mode) != 0) return said(std::strerror(errno));
    return Opened::ready;
}

std::optional<int> openOutputOrStatus(const cli::Program &program, const std::string &name,
                                      dev_t inputDevice, ino_t inputInode, Output &out,
                                      int cannotStatus) {
    switch (openOutput(program, name, inputDevice, inputInode, out)) {
    case Opened::ready:
        return std::nullopt;
    case Opened::sameAsInput:
        return cli::exitUsage;
    case Opened::cannot:
        break;
    }
    // Opening a FIFO for writing waits for a reader, and an ending signal can break that wait.
    // openOutput has already abandoned the output by then.
    if (caughtSignal()) endBySignal(caughtSignal());
    return cannotStatus;
}

bool writeOutput(const cli::Program &program, Output &out, std::string_view bytes) {
    if (!writeFully(out.fd, bytes)) return failed(program, out, errno);
    out.written += static_cast<long long>(bytes.size());
    return true;
}

bool finishOutput(const cli::Program &program, Output &out) {
    if (out.through >= 0) {
        // Writing left the position at the spool's end; the copy has to start from its beginning.
        if (::lseek(out.fd, 0, SEEK_SET) != 0) return failed(program, out, errno);
        static char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(out.fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR && caught == 0) continue;
                return failed(program, out, errno);
            }
            if (!writeFully(out.through, {buffer, static_cast<std::size_t>(n)}))
                return failed(program, out, errno);
        }
        ::close(out.fd);
        out.fd = -1;
        if (out.closeThrough && ::close(out.through) != 0) {
            out.through = -1;
            return failed(program, out, errno);
        }
        out.through = -1;
        return true;
    }
    // The data goes to disk before the rename, so that a crash cannot leave the target's name on a
    // file whose contents were never stored.
    if (::fsync(out.fd) != 0) return failed(program, out, errno);
    if (out.temporary.empty()) {
        // Named only now, beside its target, and at once renamed over it.
        out.temporary = out.target + ".XXXXXX";
        // mkostemp serves here only to find an unused name. linkat refuses a name that exists, so
        // the placeholder is removed before the link is made.
        const int placeholder = ::mkostemp(out.temporary.data(), O_CLOEXEC);
        if (placeholder < 0) {
            out.temporary.clear();
            return failed(program, out, errno);
        }
        ::close(placeholder);
        ::unlink(out.temporary.c_str());
        // Following /proc's link to the descriptor is how a file opened with O_TMPFILE is given a
        // name without special privileges.
        const std::string self = "/proc/self/fd/" + std::to_string(out.fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, out.temporary.c_str(), AT_SYMLINK_FOLLOW) !=
            0) {
            const int error = errno;
            out.temporary.clear();
            return failed(program, out, error);
        }
    }
    // close can still report a failed write. The descriptor is marked gone either way, so that
    // abandonOutput does not close it again.
    if (::close(out.fd) != 0) {
        out.fd = -1;
        return failed(program, out, errno);
    }
    out.fd = -1;
    // On failure temporary keeps its name, which lets abandonOutput unlink the file; after success
    // it is cleared, as that name no longer exists.
    if (::rename(out.temporary.c_str(), out.target.c_str()) != 0)
        return failed(program, out, errno);
    out.temporary.clear();
    return true;
}

// Each field is reset as it is released, so a second call does nothing. Standard output, not
// opened here, is left open.
void abandonOutput(Output &out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (!out.temporary.empty()) ::unlink(out.temporary.c_str());
    out.temporary.clear();
    if (out.closeThrough && out.through >= 0) ::close(out.through);
    out.through = -1;
}

} // namespace wholefile
