/*
 * Turns the command line into an Options value, starting from the defaults and overwriting them
 * one option at a time. parseOptions splits each argument into name and value, refuses repeats and
 * hands the value to the parser for that option. Bad input goes to cli::usageError, and the code
 * after those calls relies on it not returning. Machine names are converted to UTF-8 before they
 * are compared, for the command line and for the routes' requests alike.
 */
#include "remote/options.h"

#include "model/tables.h"
#include "model/texts.h"
#include "platform/sjis_text.h"
#include "util/cli_options.h"

#include <cstring>
#include <string_view>

namespace remote {

namespace {

constexpr cli::Program program{
    "tunedeck-serve",
    "usage: tunedeck-serve [--listen ADDR:PORT] [--machines NAME,NAME...] [--key-file FILE]\n"
    "                      [--owner-key-file FILE] [--dir DIR] [--threads N]\n"
    "       tunedeck-serve --help | --version\n"
    "The room's remote: serves the karaoke song finder's catalogue and sender to\n"
    "the phones in the room. Given the folder that holds tunedeck.csv and\n"
    "irsender, it prints the address to open (with its access key) and, on a\n"
    "terminal, a QR code of it, then the owner's page with the owner's key, and\n"
    "serves until SIGINT or SIGTERM.\n"
    "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8398, this machine\n"
    "                       only; 0.0.0.0:8398 serves the room's network)\n"
    "  --machines LIST      the karaoke systems, by their screen names, in the\n"
    "                       order rows are listed (default: all ten)\n"
    "  --key-file FILE      keep the access key in FILE (made 0600 if missing)\n"
    "  --owner-key-file FILE  keep the owner's key in FILE (made 0600 if missing)\n"
    "  --dir DIR            the folder of tunedeck.csv and irsender (default: this one)\n"
    "  --threads N          threads a search may use, 1 to 256 (default: the cores)\n"
    "See man tunedeck-serve.\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for bad usage.\n"};

void parseListen(std::string_view text, Options &options) {
    // The last colon splits off the port, so an IPv6 address keeps its own colons: "[::1]:8398"
    // gives the host "[::1]" and the port "8398".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        cli::usageError(program, "--listen takes ADDR:PORT");
    std::string_view host = text.substr(0, colon);
    // Brackets only set an IPv6 address apart from its port, so the host is kept without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string_view port = text.substr(colon + 1);
    int value = 0;
    for (char c : port) {
        // The bound is tested before each multiplication, so value never passes 65535 * 10 + 9 and
        // cannot overflow an int; the last digit's result is checked after the loop.
        if (c < '0' || c > '9' || value > 65535) cli::usageError(program, "bad port in --listen");
        value = value * 10 + (c - '0');
    }
    // Port 0 is any free one (the address printed names it), for tests.
    if (port.empty() || value > 65535) cli::usageError(program, "bad port in --listen");
    options.host = std::string(host);
    options.port = value;
}

void parseMachines(std::string_view text, Options &options) {
    // A list given here replaces the default of all machines, and its order is kept.
    options.machines.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // At the last name comma is npos, and npos - start is still at least as long as what
        // remains, so substr stops at the end of the text.
        const std::string name(text.substr(start, comma - start));
        const int machine = machineByName(name);
        if (machine < 0) cli::usageError(program, "no karaoke system named '" + name + "'");
        for (int m : options.machines)
            if (m == machine) cli::usageError(program, "'" + name + "' named twice in --machines");
        options.machines.push_back(machine);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

void parseThreads(std::string_view text, Options &options) {
    unsigned value = 0;
    for (char c : text) {
        // For "9999" value reaches 999, and the fourth digit is refused before it is added, so a
        // long run of digits cannot wrap round into the range.
        if (c < '0' || c > '9' || value > 256) cli::usageError(program, "--threads takes 1 to 256");
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (text.empty() || value < 1 || value > 256)
        cli::usageError(program, "--threads takes 1 to 256");
    options.threads = value;
}

// Equal but for the case of ASCII letters. Other bytes are compared as they are, so the UTF-8
// bytes of a Japanese name must match exactly.
bool sameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

} // namespace

// machine indexes the table directly, so it must be from 0 to machineCount - 1. The strnlen bound
// lets a name fill its whole entry without a closing zero.
std::string machineName(int machine) {
    const char *name = td::texts::machineNames[machine];
    char out[sizeof td::texts::machineNames[0] * 3];
    const std::size_t n = platform::sjisToUtf8(
        name, ::strnlen(name, sizeof td::texts::machineNames[0]), out, sizeof out);
    return {out, n};
}

int machineByName(const std::string &name) {
    for (int m = 0; m < td::machineCount; ++m)
        if (sameName(machineName(m), name)) return m;
    return -1;
}

Options parseOptions(int argc, const char *const *argv) {
    Options options{defaultHost, defaultPort, {}, {}, {}, ".", 0};
    for (int m = 0; m < td::machineCount; ++m)
        options.machines.push_back(m);
    bool listenSeen = false, machinesSeen = false, keyFileSeen = false, ownerKeySeen = false,
         dirSeen = false, threadsSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Answered as the loop reaches it, so a bad option earlier on the line is reported first.
        cli::answerStandardOption(program, argument);
        std::string_view name = argument, value;
        bool hasValue = false;
        // Only arguments that start with "--" are split, and at the first '=', so a value may hold
        // one itself: --dir=a=b gives the value "a=b".
        if (const std::size_t eq = argument.find('=');
            argument.starts_with("--") && eq != std::string_view::npos) {
            name = argument.substr(0, eq);
            value = argument.substr(eq + 1);
            hasValue = true;
        }
        bool *seen = name == "--listen"           ? &listenSeen
                     : name == "--machines"       ? &machinesSeen
                     : name == "--key-file"       ? &keyFileSeen
                     : name == "--owner-key-file" ? &ownerKeySeen
                     : name == "--dir"            ? &dirSeen
                     : name == "--threads"        ? &threadsSeen
                                                  : nullptr;
        if (seen == nullptr) {
            if (cli::isOption(argument)) cli::unknownOption(program, argument);
            cli::usageError(program, "takes no operands");
        }
        if (*seen) cli::usageError(program, std::string(name) + " given twice");
        *seen = true;
        if (!hasValue) {
            if (i + 1 >= argc) cli::usageError(program, std::string(name) + " needs a value");
            // The next argument is the value whatever it looks like, even with leading hyphens;
            // ++i keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        if (name == "--listen")
            parseListen(value, options);
        else if (name == "--machines")
            parseMachines(value, options);
        else if (name == "--threads")
            parseThreads(value, options);
        else if (value.empty())
            cli::usageError(program, std::string(name) + " needs a " +
                                         (name == "--dir" ? "folder" : "file name"));
        else if (name == "--key-file")
            options.keyFile = std::string(value);
        else if (name == "--owner-key-file")
            options.ownerKeyFile = std::string(value);
        else
            options.dir = std::string(value);
    }
    return options;
}

} // namespace remote
