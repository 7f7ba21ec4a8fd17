// tunedeck-check [FILE]: lists every line of a catalogue (default
// tunedeck.csv) that the finder would misread or drop. Exit status 0 when
// there is none, 1 when there are findings, 2 when the file cannot be read
// or the usage is wrong.
#include "model/catalogue_format.h"
#include "tools/catalogue_check.h"
#include "tools/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Status 2 equals cli::exitUsage, so a calling script sees bad usage and an unreadable file as the
// same failure, distinct from findings.
constexpr int exitClean = 0, exitFindings = 1, exitUnreadable = 2;

// Hands back the exit status so that main can report the cause and leave in a single return
// statement.
int unreadable(const char *name, const char *why) {
    std::fprintf(stderr, "tunedeck-check: %s cannot be read: %s\n", name, why);
    return exitUnreadable;
}

constexpr cli::Program program{
    "tunedeck-check", "usage: tunedeck-check [FILE]\n"
                      "       tunedeck-check --help | --version\n"
                      "Lists every line of the catalogue FILE (default tunedeck.csv) that the\n"
                      "finder would misread or drop. Exit status: 0 nothing found, 1 findings,\n"
                      "2 the file cannot be read, or bad usage.\n"};

} // namespace

int main(int argc, char **argv) {
    const auto operands = cli::operandsOnly(program, argc, argv);
    if (operands.size() > 1) cli::usageError(program, "takes one catalogue at most");
    // data() serves as a C string here because the operand is a view of a whole argv entry, so the
    // terminating zero directly follows it.
    const char *name = operands.empty() ? td::catalogueFileName : operands[0].data();
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadable(name, std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return unreadable(name, std::strerror(errno));
    // A directory opens read-only without error and would fail only at the first read, so it is
    // turned away here with a plain cause.
    if (S_ISDIR(info.st_mode)) return ::close(fd), unreadable(name, "it is a directory");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // A read may deliver less than the buffer holds, so only 0 means the end: 100000 bytes can
        // arrive as 65536, then 34464, then 0.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal came before any byte was transferred, so trying again loses and repeats
            // nothing.
            if (errno == EINTR) continue;
            // close may overwrite errno, so the cause of the failed read is saved first.
            const int error = errno;
            ::close(fd);
            return unreadable(name, std::strerror(error));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    const auto findings = tdcheck::checkCatalogue(bytes, name);
    for (const auto &f : findings)
        std::printf("%s:%ld: offset %ld: %s\n", name, f.line, f.offset, f.reason.c_str());
    if (findings.empty()) {
        std::printf("%s: nothing the finder would misread or drop\n", name);
        return exitClean;
    }
    std::printf("%s: %zu finding%s\n", name, findings.size(), findings.size() == 1 ? "" : "s");
    return exitFindings;
}
