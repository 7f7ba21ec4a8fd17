// tunedeck-export [-o FILE] [CATALOGUE]: writes the songs of a catalogue,
// read as the finder reads them, as a UTF-8 CSV song list. Exit status 0
// written, 2 the catalogue cannot be read or the list not written, or bad usage.
#include "catalogue/song_list.h"
#include "catalogue/whole_file.h"
#include "model/catalogue_format.h"
#include "util/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exitWritten = 0, exitCannot = 2;

constexpr cli::Program program{
    "tunedeck-export", "usage: tunedeck-export [-o FILE] [CATALOGUE]\n"
                       "       tunedeck-export --help | --version\n"
                       "Writes the songs of CATALOGUE (default tunedeck.csv), read as the finder\n"
                       "reads them, to FILE or standard output as a UTF-8 CSV song list that\n"
                       "tunedeck-import makes into a catalogue again. A text that a spreadsheet\n"
                       "would take for a formula gets an apostrophe before it. Warnings, and the\n"
                       "number of songs, go to standard error.\n"
                       "Exit status: 0 written, 2 cannot read or write, or bad usage.\n"};

struct Run {
    std::string name;         // the catalogue's name in messages
    wholefile::Output output; // where the list goes
    bool written = true;      // no write has failed
};

// Empties both buffers on each call, even after a failed write, so that what waits in memory stays
// small. A failed write leaves written false for good: later rows are dropped without another
// attempt, and the false returned asks exportFile to stop, as a caught signal does.
bool drain(void *context, songlist::Export &out) {
    auto &run = *static_cast<Run *>(context);
    for (const songlist::Message &m : out.messages)
        std::fprintf(stderr, "%s:%ld: warning: %s\n", run.name.c_str(), m.line, m.text.c_str());
    out.messages.clear();
    if (run.written && !out.list.empty())
        run.written = wholefile::writeOutput(program, run.output, out.list);
    out.list.clear();
    return run.written && wholefile::caughtSignal() == 0;
}

} // namespace

int main(int argc, char **argv) {
    const wholefile::InputOutput io = wholefile::inputOutput(program, argc, argv, "catalogue");
    // Must come before the output is opened: from then on a temporary file may exist, and the
    // default action of a signal would end the process without removing it.
    wholefile::catchEndingSignals();
    Run run;
    run.name = io.input.empty() ? td::catalogueFileName : io.input;
    std::string why;
    const int fd = wholefile::openInput(run.name, true, why);
    struct stat input {};
    // A failure here leaves fd valid but why filled, so the next test looks at both.
    if (fd >= 0 && ::fstat(fd, &input) != 0) why = std::strerror(errno);
    if (fd < 0 || !why.empty()) {
        std::fprintf(stderr, "tunedeck-export: %s cannot be read: %s\n", run.name.c_str(),
                     why.c_str());
        return exitCannot;
    }
    // The input's device and inode go along so that an output that is the same file, by whatever
    // path, is refused before anything is written. A status means that the reason has already been
    // said.
    if (const std::optional<int> status = wholefile::openOutputOrStatus(
            program, io.output, input.st_dev, input.st_ino, run.output, exitCannot))
        return *status;
    songlist::Export out;
    const bool read = songlist::exportFile(fd, static_cast<long>(input.st_size), out, drain, &run);
    // Kept at once, since the calls that follow may change errno before the message is made.
    const int readError = errno;
    // Asked before the read result, because a signal may itself have cut the export short. The
    // output is dropped first, as endBySignal does not return.
    if (wholefile::caughtSignal()) {
        wholefile::abandonOutput(run.output);
        wholefile::endBySignal(wholefile::caughtSignal());
    }
    if (!read) {
        std::fprintf(stderr, "tunedeck-export: %s cannot be read: %s\n", run.name.c_str(),
                     std::strerror(readError));
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    // finishOutput runs only when no write has failed, so a list cut short by a full disk does not
    // replace an existing file.
    if (!run.written || !wholefile::finishOutput(program, run.output)) {
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    std::fprintf(stderr, "tunedeck-export: %ld song%s exported\n", out.songs,
                 out.songs == 1 ? "" : "s");
    return exitWritten;
}
