// tunedeck-import [-o FILE] [INPUT]: makes a catalogue from a UTF-8 song
// list. Exit status 0 written, 1 errors in the list (nothing written), 2 the
// list cannot be read or the catalogue not written, or bad usage.
#include "catalogue/song_list.h"
#include "catalogue/whole_file.h"
#include "model/version.h"
#include "util/cli_options.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr int exitWritten = 0, exitListErrors = 1, exitCannot = 2;

constexpr cli::Program program{
    "tunedeck-import",
    "usage: tunedeck-import [-o FILE] [INPUT]\n"
    "       tunedeck-import --help | --version\n"
    "Makes a catalogue for the finder from a song list in UTF-8 (CSV or TSV, its\n"
    "first row naming the columns) read from INPUT or standard input, and writes\n"
    "it to FILE or to standard output. Warnings and errors go to standard error.\n"
    "Exit status: 0 written, 1 errors in the list (nothing written), 2 cannot\n"
    "read or write, or bad usage.\n"};

} // namespace

int main(int argc, char **argv) {
    const wholefile::InputOutput io = wholefile::inputOutput(program, argc, argv, "song list");
    if (io.output.empty() && ::isatty(1))
        cli::usageError(program, "will not write a catalogue to a terminal: name a FILE with -o");

    const std::string name = io.input.empty() || io.input == "-" ? "standard input" : io.input;
    std::string list;
    if (!wholefile::readInput(program, io.input, name, false, list)) return exitCannot;
    const songlist::Import result =
        songlist::importSongList(list, std::string("tunedeck-import ") + td::version);
    long errors = 0;
    for (const songlist::Message &m : result.messages) {
        errors += m.error;
        std::fprintf(stderr, "%s:%ld: %s%s\n", name.c_str(), m.line,
                     m.error ? "" : "warning: ", m.text.c_str());
    }
    if (result.failed) {
        std::fprintf(stderr, "tunedeck-import: %ld error%s, nothing written\n", errors,
                     errors == 1 ? "" : "s");
        return exitListErrors;
    }
    if (!wholefile::writeOutput(program, io, result.catalogue)) return exitCannot;
    return exitWritten;
}
