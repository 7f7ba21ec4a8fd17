// tunedeck-export [-o FILE] [CATALOGUE]: writes the songs of a catalogue,
// read as the finder reads them, as a UTF-8 CSV song list. Exit status 0
// written, 2 the catalogue cannot be read or the list not written, or bad usage.
#include "catalogue/song_list.h"
#include "catalogue/whole_file.h"
#include "model/catalogue_format.h"
#include "util/cli_options.h"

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
    const wholefile::InputOutput io = wholefile::inputOutput(program, argc, argv, "catalogue");
    const std::string catalogue = io.input.empty() ? td::catalogueFileName : io.input;
    std::string bytes;
    if (!wholefile::readInput(program, catalogue, catalogue, true, bytes)) return exitCannot;
    const songlist::Export result = songlist::exportCatalogue(bytes);
    for (const songlist::Message &m : result.messages)
        std::fprintf(stderr, "%s:%ld: warning: %s\n", catalogue.c_str(), m.line, m.text.c_str());
    if (!wholefile::writeOutput(program, io, result.list)) return exitCannot;
    return exitWritten;
}
