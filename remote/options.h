// tunedeck-serve's command line.
#pragma once

#include <string>
#include <vector>

namespace remote {

struct Options {
    std::string host;          // the address to listen on
    int port;                  // and its port
    std::vector<int> machines; // machine indexes, in the order rows are listed
    std::string keyFile;       // where the access key is kept; empty: a new one each start
    std::string ownerKeyFile;  // where the owner's key is kept; empty: a new one each start
    std::string dir;           // the folder of the catalogue and the sender
    unsigned threads;          // for the search; 0: the machine's cores
};

constexpr char defaultHost[] = "127.0.0.1";
constexpr int defaultPort = 8398;

// Answers --help and --version; ends with status 2 for bad usage.
Options parseOptions(int argc, const char *const *argv);

// The machine whose screen name is name (ASCII letters in either case), or -1.
int machineByName(const std::string &name);
// A machine's screen name in UTF-8.
std::string machineName(int machine);

} // namespace remote
