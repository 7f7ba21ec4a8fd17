/*
 * Sorts command-line arguments into options and operands, and ends the process itself when an
 * option settles the outcome. Help and version text goes through finish, which exits 0 only once
 * standard output has accepted it; usage errors funnel into usageError and exit 2. Callers try
 * answerStandardOption first and then unknownOption, because the former returns for anything it
 * does not recognise.
 */
#include "util/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cli {

namespace {

// A failed write of --help or --version (a full disk, a closed pipe) must not
// pass for success.
[[noreturn]] void finish(const Program &program, std::string_view text) {
    // The result is kept so that the flush below runs even after a short write.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) {
        const int error = errno;
        // A string_view need not end in a zero, so the length is passed as the precision, which
        // must be an int.
        std::fprintf(stderr, "%.*s: standard output: %s\n", static_cast<int>(program.name.size()),
                     program.name.data(), std::strerror(error));
        std::exit(exitUsage);
    }
    std::exit(0);
}

} // namespace

bool isOption(std::string_view argument) {
    // The size test comes first, so an empty argument is an operand and argument[0] is not read
    // for it.
    return argument.size() > 1 && argument[0] == '-' && argument != "--";
}

void answerStandardOption(const Program &program, std::string_view argument) {
    if (argument == "--help" || argument == "-h") finish(program, program.usage);
    // The view of this temporary string stays valid because finish never returns.
    if (argument == "--version")
        finish(program, std::string(program.name) + " " + TUNEDECK_VERSION + "\n");
}

void usageError(const Program &program, std::string_view message) {
    const std::string line = std::string(program.name) + ": " + std::string(message) + " (try " +
                             std::string(program.name) + " --help)\n";
    std::fputs(line.c_str(), stderr);
    std::exit(exitUsage);
}

void unknownOption(const Program &program, std::string_view option) {
    usageError(program, "unknown option '" + std::string(option) + "'");
}

std::vector<std::string_view> operandsOnly(const Program &program, int argc,
                                           const char *const *argv) {
    std::vector<std::string_view> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // With "a -- --help --" the operands are "a", "--help" and "--": the first "--" is dropped
        // and everything after it is kept as it stands.
        if (optionsEnded || !isOption(argument)) {
            if (!optionsEnded && argument == "--")
                optionsEnded = true;
            else
                operands.push_back(argument);
            continue;
        }
        answerStandardOption(program, argument);
        unknownOption(program, argument);
    }
    return operands;
}

} // namespace cli
