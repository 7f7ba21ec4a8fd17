#include "catalogue/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wholefile {

namespace {

bool fitToRead(int fd, bool regularOnly, std::string &error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode) || (regularOnly && !S_ISREG(info.st_mode))) {
        error = S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file";
        return false;
    }
    return true;
}

} // namespace

int openInput(const std::string &name, bool regularOnly, std::string &error) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (!fitToRead(fd, regularOnly, error)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readAll(const std::string &name, bool regularOnly, std::string &bytes, std::string &error) {
    const bool standardInput = name.empty() || name == "-";
    if (standardInput && !fitToRead(0, regularOnly, error)) return false;
    const int fd = standardInput ? 0 : openInput(name, regularOnly, error);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            if (!standardInput) ::close(fd);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (!standardInput) ::close(fd);
    return true;
}

bool writeAll(const std::string &path, const std::string &bytes, std::string &error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    auto fail = [&] {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    struct stat old {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return fail();
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail();
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

InputOutput inputOutput(const cli::Program &program, int argc, const char *const *argv,
                        const char *operandName) {
    InputOutput io;
    bool haveInput = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "-o") {
            if (i + 1 == argc) cli::usageError(program, "-o wants a FILE");
            io.output = argv[++i];
            if (io.output.empty()) cli::usageError(program, "-o wants a FILE");
        } else if (!optionsEnded && cli::isOption(argument)) {
            cli::answerStandardOption(program, argument);
            cli::unknownOption(program, argument);
        } else if (haveInput) {
            cli::usageError(program, std::string("takes one ") + operandName + " at most");
        } else {
            io.input = argument;
            haveInput = true;
        }
    }
    return io;
}

bool readInput(const cli::Program &program, const std::string &name, const std::string &shown,
               bool regularOnly, std::string &bytes) {
    std::string why;
    if (readAll(name, regularOnly, bytes, why)) return true;
    std::fprintf(stderr, "%.*s: %s cannot be read: %s\n", static_cast<int>(program.name.size()),
                 program.name.data(), shown.c_str(), why.c_str());
    return false;
}

bool writeOutput(const cli::Program &program, const InputOutput &io, const std::string &bytes) {
    const auto name = static_cast<int>(program.name.size());
    std::string why;
    if (!io.output.empty()) {
        if (writeAll(io.output, bytes, why)) return true;
        std::fprintf(stderr, "%.*s: %s cannot be written: %s\n", name, program.name.data(),
                     io.output.c_str(), why.c_str());
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
        std::fflush(stdout) == 0)
        return true;
    std::fprintf(stderr, "%.*s: standard output: %s\n", name, program.name.data(),
                 std::strerror(errno));
    return false;
}

} // namespace wholefile
