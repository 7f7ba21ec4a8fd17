// tunedeck-check [FILE]: lists every line of a catalogue (default
// tunedeck.csv) that the finder would misread or drop, and how many songs
// it reads. Exit status 0 when there is nothing to say, 1 when there are
// findings, 2 when the file cannot be read or the usage is wrong.
#include "catalogue/catalogue_check.h"
#include "catalogue/catalogue_read.h"
#include "catalogue/whole_file.h"
#include "model/catalogue_format.h"
#include "util/cli_options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exitClean = 0, exitFindings = 1, exitUnreadable = 2;

int unreadable(const char *name, const char *why) {
    std::fprintf(stderr, "tunedeck-check: %s cannot be read: %s\n", name, why);
    return exitUnreadable;
}

struct Output {
    const char *name; // the file's name, at the start of each finding
    std::string line; // the finding being written, kept for its room
};

// "name:line: offset N: reason", put together here: printf, parsing its
// format each time, cost 4% of the work on a catalogue of 12,000 findings.
void print(void *context, const tdcheck::Finding &f) {
    auto &out = *static_cast<Output *>(context);
    const auto number = [&](long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.line.append(digits, end);
    };
    out.line.assign(out.name);
    out.line += ':';
    number(f.line);
    out.line += ": offset ";
    number(f.offset);
    out.line += ": ";
    out.line += f.reason;
    out.line += '\n';
    std::fwrite(out.line.data(), 1, out.line.size(), stdout);
}

constexpr cli::Program program{
    "tunedeck-check", "usage: tunedeck-check [FILE]\n"
                      "       tunedeck-check --help | --version\n"
                      "Lists every line of the catalogue FILE (default tunedeck.csv) that the\n"
                      "finder would misread or drop, then how many songs the finder reads.\n"
                      "FILE must be a regular file. Exit status: 0 nothing found, 1 findings,\n"
                      "2 the file cannot be read, or bad usage.\n"};

} // namespace

int main(int argc, char **argv) {
    const auto operands = cli::operandsOnly(program, argc, argv);
    if (operands.size() > 1) cli::usageError(program, "takes one catalogue at most");
    const char *name = operands.empty() ? td::catalogueFileName : operands[0].data();
    // A FIFO or a device is refused before it is read.
    std::string why;
    const int fd = wholefile::openInput(name, true, why);
    if (fd < 0) return unreadable(name, why.c_str());
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return unreadable(name, std::strerror(error));
    }

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    Output output{name, {}};
    tdcheck::CheckPass pass;
    tdcheck::checkStart(pass, name, static_cast<long>(info.st_size), print, &output);
    tdcheck::checkSize(pass);
    if (!tdread::readFile(pass.read, fd, static_cast<long>(info.st_size))) {
        const int error = errno;
        ::close(fd);
        std::fflush(stdout);
        return unreadable(name, std::strerror(error));
    }
    ::close(fd);

    const std::string songs = std::to_string(pass.songs) + (pass.songs == 1 ? " song" : " songs");
    if (pass.findings == 0)
        std::printf("%s: nothing the finder would misread or drop, %s\n", name, songs.c_str());
    else
        std::printf("%s: %ld finding%s, %s\n", name, pass.findings, pass.findings == 1 ? "" : "s",
                    songs.c_str());
    return std::fflush(stdout) == 0 ? (pass.findings ? exitFindings : exitClean) : exitUnreadable;
}
