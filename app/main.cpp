// tunedeck: the karaoke song finder. It takes no arguments; --help and
// --version are answered before anything touches the terminal, the expanded
// memory or the catalogue.
#include "app/driver.h"
#include "util/cli_options.h"

namespace {

constexpr cli::Program program{
    "tunedeck", "usage: tunedeck\n"
                "       tunedeck --help | --version\n"
                "The karaoke song finder. Started in a folder holding tunedeck.csv, it shows\n"
                "a full screen of search boxes: type criteria with 1 to 8, choose karaoke\n"
                "systems with TAB, search with SPACE, send the highlighted song's number to\n"
                "./irsender with RETURN, quit with q. It needs a terminal of 80 x 25 or more.\n"
                "TUNEDECK_EMS sets the expanded-memory stand-in. See man tunedeck.\n"
                "Exit status: 0 after q, 255 when it cannot start.\n"};

} // namespace

int main(int argc, char **argv) {
    if (!cli::operandsOnly(program, argc, argv).empty())
        cli::usageError(program, "takes no arguments");
    return td::runFinder();
}
