// tunedeck-gencat: writes a synthetic catalogue.
//   tunedeck-gencat [--seed N] [--songs N] [--odd-lines N] [--out FILE]
// The sample catalogue is tunedeck-gencat --seed 1 --songs 300.
#include "devtools/catalogue_gen.h"
#include "util/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The defaults named in this text repeat those of catgen::Options; change both together.
constexpr cli::Program program{
    "tunedeck-gencat",
    "usage: tunedeck-gencat [--seed N] [--songs N] [--odd-lines N] [--out FILE]\n"
    "       tunedeck-gencat --help | --version\n"
    "Writes a synthetic catalogue, the same bytes for the same options.\n"
    "  --seed N       the same seed gives the same bytes (default 1)\n"
    "  --songs N      number of songs (default 300)\n"
    "  --odd-lines N  lines the format does not allow, per thousand songs (default 0)\n"
    "  --out FILE     write there instead of standard output\n"};

// errno is cleared first because strtoull sets it on overflow but does not reset it on success.
// Trailing text, as in 12x, leaves *end nonzero. The minus sign has its own test since strtoull
// takes "-1" and wraps it to the largest value.
unsigned long long number(const std::string &option, const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!*text || *end || errno || text[0] == '-')
        cli::usageError(program, option + " wants a number, not '" + text + "'");
    return v;
}

} // namespace

int main(int argc, char **argv) {
    catgen::Options options;
    const char *out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        cli::answerStandardOption(program, arg);
        const bool takesValue =
            arg == "--seed" || arg == "--songs" || arg == "--odd-lines" || arg == "--out";
        if (!takesValue) {
            if (cli::isOption(arg)) cli::unknownOption(program, arg);
            cli::usageError(program, "takes no operand '" + arg + "'");
        }
        // The read below counts on usageError not returning.
        if (i + 1 >= argc) cli::usageError(program, arg + " wants a value");
        // Stepping i past the value keeps it from being read as an option. If an option is
        // repeated, the last value stands.
        const char *value = argv[++i];
        if (arg == "--seed")
            options.seed = number(arg, value);
        else if (arg == "--songs")
            options.songs = number(arg, value);
        else if (arg == "--odd-lines")
            options.oddLinesPerThousand = static_cast<unsigned>(number(arg, value));
        else
            out = value;
    }
    // At 1000 every song gets an odd line.
    if (options.oddLinesPerThousand > 1000)
        cli::usageError(program, "--odd-lines is per thousand songs, at most 1000");
    // Built in full before the output file is opened and emptied.
    const std::string text = catgen::generateCatalogue(options);
    // Binary mode keeps the CR LF pairs as generated.
    std::FILE *f = out ? std::fopen(out, "wb") : stdout;
    if (!f) {
        std::perror(out);
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail only when closed or flushed, so that result counts as well as
    // fwrite's. It is tested first so that the file is closed even after a short write.
    if ((out ? std::fclose(f) : std::fflush(f)) != 0 || !ok) {
        std::perror(out ? out : "standard output");
        return 1;
    }
    return 0;
}
