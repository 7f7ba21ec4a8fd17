// tunedeck-gencat: writes a synthetic catalogue.
//   tunedeck-gencat [--seed N] [--songs N] [--odd-lines N] [--out FILE]
// The sample catalogue is tunedeck-gencat --seed 1 --songs 300.
#include "tools/catalogue_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void usage(int status) {
    // Help that was asked for goes to standard output with status 0. A wrong call prints the same
    // text to standard error.
    std::fprintf(
        status ? stderr : stdout,
        "usage: tunedeck-gencat [--seed N] [--songs N] [--odd-lines N] [--out FILE]\n"
        "  --seed N       the same seed gives the same bytes (default 1)\n"
        "  --songs N      number of songs (default 300)\n"
        "  --odd-lines N  lines the format does not allow, per thousand songs (default 0)\n"
        "  --out FILE     write there instead of standard output\n");
    std::exit(status);
}

unsigned long long number(const char *option, const char *text) {
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Rejects empty text, trailing characters as in 12x, and a leading minus, which strtoull would
    // accept and wrap to a huge number.
    if (!*text || *end || errno || text[0] == '-') {
        std::fprintf(stderr, "tunedeck-gencat: %s wants a number, not '%s'\n", option, text);
        std::exit(2);
    }
    return v;
}

} // namespace

int main(int argc, char **argv) {
    catgen::Options options;
    const char *out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") usage(0);
        // Each option from here on takes a value, so an argument in last place is an error.
        if (i + 1 >= argc) usage(2);
        const char *value = argv[++i];
        if (arg == "--seed")
            options.seed = number("--seed", value);
        else if (arg == "--songs")
            options.songs = number("--songs", value);
        else if (arg == "--odd-lines")
            options.oddLinesPerThousand = static_cast<unsigned>(number("--odd-lines", value));
        else if (arg == "--out")
            out = value;
        else
            usage(2);
    }
    if (options.oddLinesPerThousand > 1000) {
        std::fprintf(stderr, "tunedeck-gencat: --odd-lines is per thousand songs, at most 1000\n");
        return 2;
    }
    const std::string text = catgen::generateCatalogue(options);
    // Binary mode keeps the line ends exactly as generated on each platform.
    std::FILE *f = out ? std::fopen(out, "wb") : stdout;
    if (!f) {
        std::perror(out);
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may fail to reach the disk only at this point, so the close or flush is
    // checked too. It stands first in the condition so that it runs even after a short write.
    if ((out ? std::fclose(f) : std::fflush(f)) != 0 || !ok) {
        std::perror(out ? out : "standard output");
        return 1;
    }
    return 0;
}
