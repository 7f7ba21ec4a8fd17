// The options every tunedeck program answers the same way: --help (or -h)
// prints the usage on standard output and exits 0, --version prints
// "NAME X.Y.Z" and exits 0; any other option, or an operand too many, is bad
// usage: one line on standard error, exit status 2.
#pragma once

#include <string_view>
#include <vector>

namespace cli {

inline constexpr int exitUsage = 2;

struct Program {
    std::string_view name;  // as it is typed, e.g. "tunedeck-check"
    std::string_view usage; // the whole --help text, ending in a line feed
};

// "-x" and "--word" are options; "-" alone and "--" (the end of options) are not.
bool isOption(std::string_view argument);

// Ends the program for --help, -h and --version; returns for anything else.
void answerStandardOption(const Program &program, std::string_view argument);

// "NAME: MESSAGE (try NAME --help)" on standard error, then exit status 2.
[[noreturn]] void usageError(const Program &program, std::string_view message);
[[noreturn]] void unknownOption(const Program &program, std::string_view option);

// For a program whose only options are the standard ones: answers them (an
// option anywhere counts, as with the GNU tools), refuses any other option
// and returns the operands in order. "--" ends the options.
std::vector<std::string_view> operandsOnly(const Program &program, int argc,
                                           const char *const *argv);

} // namespace cli
