// tunedeck: the karaoke song finder. Its one option is --fold; --help and
// --version are answered before anything touches the terminal, the expanded
// memory or the catalogue.
#include "app/driver.h"
#include "util/cli_options.h"

#include <string_view>

namespace {

constexpr cli::Program program{
    "tunedeck",
    "usage: tunedeck [--fold]\n"
    "       tunedeck --help | --version\n"
    "The karaoke song finder. Started in a folder holding tunedeck.csv, it shows\n"
    "a full screen of search boxes: type criteria with 1 to 8, choose karaoke\n"
    "systems with TAB, search with SPACE, send the highlighted song's number to\n"
    "./irsender with RETURN, quit with q. It needs a terminal of 80 x 25 or more.\n"
    "  -f, --fold  find a criterion however it is spelt: hiragana and katakana are\n"
    "              one (こい finds コイ), half-width katakana and full-width (ｶﾞ is ガ),\n"
    "              full-width letters, digits and symbols and ASCII (love finds\n"
    "              ＬＯＶＥ), and capital and small letters; in box 8 hyphens are\n"
    "              left out (123456 finds 1234-56). Nothing else folds: small kana\n"
    "              (ッ is not ツ), voiced kana (ガ is not カ), circled characters\n"
    "              (① is not 1), kanji and other symbols stay as they are.\n"
    "TUNEDECK_EMS sets the expanded-memory stand-in. See man tunedeck.\n"
    "Exit status: 0 after q, 2 for bad usage, 255 when it cannot start.\n"};

} // namespace

// Two passes over the arguments. The first looks only for the standard options and stops at "--",
// so in "tunedeck -- --help" the --help is left to the second pass, which rejects it as an
// argument.
int main(int argc, char **argv) {
    // --help and --version anywhere are answered first, as by every program here.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (cli::isOption(argv[i])) cli::answerStandardOption(program, argv[i]);
    bool folded = false;
    // True until "--" is met. After that even --fold counts as a plain argument and is a usage
    // error, and so is a second "--".
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options && argument == "--")
            options = false;
        else if (options && (argument == "--fold" || argument == "-f"))
            folded = true;
        else if (options && cli::isOption(argument))
            cli::unknownOption(program, argument);
        else
            cli::usageError(program, "takes no arguments");
    }
    // The finder starts only after the whole command line has been read, and its result becomes
    // the exit status.
    return td::runFinder(folded);
}
