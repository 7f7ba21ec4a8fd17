// tunedeck-import [-o FILE] [INPUT]: makes a catalogue from a UTF-8 song
// list. Exit status 0 written, 1 errors in the list (nothing written), 2 the
// list cannot be read or the catalogue not written, or bad usage.
#include "model/version.h"
#include "tools/cli_options.h"
#include "tools/song_list.h"
#include "tools/whole_file.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Status 1 is kept for a list that was read but has errors, so a script can tell bad content from
// a failed read or write.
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
    std::string output, input;
    bool haveOutput = false, haveInput = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Tested before isOption, which does not count "--" as an option: without this branch the
        // marker would be taken for the song list's name.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "-o") {
            if (i + 1 == argc) cli::usageError(program, "-o wants a FILE");
            output = argv[++i];
            haveOutput = true;
        } else if (!optionsEnded && cli::isOption(argument)) {
            // Arguments are handled from left to right, so "--bad --help" ends with the usage
            // error, while "--help --bad" prints the help.
            cli::answerStandardOption(program, argument);
            cli::unknownOption(program, argument);
        } else if (haveInput) {
            cli::usageError(program, "takes one song list at most");
        } else {
            // A lone "-" arrives here as well, since isOption rejects it, and readAll takes that
            // name to mean standard input.
            input = argument;
            haveInput = true;
        }
    }
    // Checked before any input is read, so that the user does not type or pipe in a whole list
    // only to be refused afterwards.
    if (!haveOutput && ::isatty(1))
        cli::usageError(program, "will not write a catalogue to a terminal: name a FILE with -o");

    // This name is for messages only. readAll gets input itself, where the empty default and "-"
    // both select standard input.
    const std::string name = haveInput && input != "-" ? input : "standard input";
    std::string list, why;
    // The false lets the list come from a pipe or a terminal, not just from a regular file.
    if (!wholefile::readAll(input, false, list, why)) {
        std::fprintf(stderr, "tunedeck-import: %s cannot be read: %s\n", name.c_str(), why.c_str());
        return exitCannot;
    }
    // The second argument joins the program's name and version into one string, such as
    // "tunedeck-import X.Y.Z".
    const songlist::Import result =
        songlist::importSongList(list, std::string("tunedeck-import ") + td::version);
    long errors = 0;
    for (const songlist::Message &m : result.messages) {
        // Adding the flag counts the errors for the summary below, while warnings add nothing. The
        // whole list of messages is printed before the result is judged, so one run shows every
        // problem found.
        errors += m.error;
        std::fprintf(stderr, "%s:%ld: %s%s\n", name.c_str(), m.line,
                     m.error ? "" : "warning: ", m.text.c_str());
    }
    // Leaving before either output branch is what keeps the promise that nothing is written: an
    // existing FILE stays as it was and standard output stays empty.
    if (result.failed) {
        std::fprintf(stderr, "tunedeck-import: %ld error%s, nothing written\n", errors,
                     errors == 1 ? "" : "s");
        return exitListErrors;
    }
    if (haveOutput) {
        // writeAll replaces FILE by a rename, so a failure here does not leave a half-written
        // catalogue under that name.
        if (!wholefile::writeAll(output, result.catalogue, why)) {
            std::fprintf(stderr, "tunedeck-import: %s cannot be written: %s\n", output.c_str(),
                         why.c_str());
            return exitCannot;
        }
    } else if (std::fwrite(result.catalogue.data(), 1, result.catalogue.size(), stdout) !=
                   result.catalogue.size() ||
               std::fflush(stdout) != 0) {
        // perror reads errno, so it has to come directly after the failed write or flush, before
        // another call can change it.
        std::perror("tunedeck-import: standard output");
        return exitCannot;
    }
    return exitWritten;
}
