// tunedeck-export [-o FILE] [CATALOGUE]: writes the songs of a catalogue,
// read as the finder reads them, as a UTF-8 CSV song list. Exit status 0
// written, 2 the catalogue cannot be read or the list not written, or bad usage.
#include "model/catalogue_format.h"
#include "tools/cli_options.h"
#include "tools/song_list.h"
#include "tools/whole_file.h"

#include <cstdio>
#include <string>

namespace {

constexpr int exitWritten = 0, exitCannot = 2;

constexpr cli::Program program{
    "tunedeck-export", "usage: tunedeck-export [-o FILE] [CATALOGUE]\n"
                       "       tunedeck-export --help | --version\n"
                       "Writes the songs of CATALOGUE (default tunedeck.csv), read as the finder\n"
                       "reads them, to FILE or standard output as a UTF-8 CSV song list that\n"
                       "tunedeck-import makes into a catalogue again.\n"
                       "Exit status: 0 written, 2 cannot read or write, or bad usage.\n"};

} // namespace

int main(int argc, char **argv) {
    std::string output, catalogue = td::catalogueFileName;
    // haveCatalogue tells a catalogue named by the user from the default already in the string, so
    // that a second operand is refused even if the first one repeated the default name.
    bool haveOutput = false, haveCatalogue = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Only the first "--" is swallowed. In "-- -o" the second word becomes the catalogue name,
        // because optionsEnded switches off both option branches.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "-o") {
            if (i + 1 == argc) cli::usageError(program, "-o wants a FILE");
            // The next argument is taken whatever it looks like, so "-o --help" names a file
            // "--help". If -o is repeated, the last FILE wins.
            output = argv[++i];
            haveOutput = true;
        } else if (!optionsEnded && cli::isOption(argument)) {
            // Returns only when the argument is not a standard option, so whatever gets past it is
            // unknown.
            cli::answerStandardOption(program, argument);
            cli::unknownOption(program, argument);
        } else if (haveCatalogue) {
            cli::usageError(program, "takes one catalogue at most");
        } else {
            catalogue = argument;
            haveCatalogue = true;
        }
    }
    std::string bytes, why;
    // The true refuses anything but a regular file. The whole catalogue is in memory before any
    // output starts, so FILE may be the catalogue itself.
    if (!wholefile::readAll(catalogue, true, bytes, why)) {
        std::fprintf(stderr, "tunedeck-export: %s cannot be read: %s\n", catalogue.c_str(),
                     why.c_str());
        return exitCannot;
    }
    const songlist::Export result = songlist::exportCatalogue(bytes);
    // Warnings go to standard error to keep the list on standard output pure CSV, and they leave
    // the exit status at 0.
    for (const songlist::Message &m : result.messages)
        std::fprintf(stderr, "%s:%ld: warning: %s\n", catalogue.c_str(), m.line, m.text.c_str());
    // The flag decides rather than the text of output, so an empty FILE still goes to writeAll
    // instead of silently meaning standard output. On standard output, a full count from fwrite
    // may only mean that the bytes are buffered, so the flush is checked too.
    if (haveOutput) {
        if (!wholefile::writeAll(output, result.list, why)) {
            std::fprintf(stderr, "tunedeck-export: %s cannot be written: %s\n", output.c_str(),
                         why.c_str());
            return exitCannot;
        }
    } else if (std::fwrite(result.list.data(), 1, result.list.size(), stdout) !=
                   result.list.size() ||
               std::fflush(stdout) != 0) {
        std::perror("tunedeck-export: standard output");
        return exitCannot;
    }
    return exitWritten;
}
