// Files opened with care for the import, the export and the checker, and
// outputs written whole or not at all.
#pragma once

#include "util/cli_options.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace wholefile {

// Opens the file for reading. With regularOnly, anything but a regular file
// is refused before it is read (a FIFO is not waited for); otherwise a FIFO
// is waited for until its writer comes, as cat does. A directory is always
// refused. The descriptor; -1 with the cause in error.
int openInput(const std::string &name, bool regularOnly, std::string &error);

// Up to length bytes of the file from offset into out, fewer at its end;
// false when none could be read.
bool readAt(int fd, long long offset, std::size_t length, std::string &out);

// The arguments of a tool that reads one file and writes one: "-o FILE" and
// at most one operand (its name in the usage error: "song list"). Other
// options, when options is given, go to it: it returns how many arguments it
// took (1, or 2 with a value), 0 for one it does not know.
struct InputOutput {
    std::string input;  // the operand, empty when none was given
    std::string output; // the file after -o, empty or "-" for standard output
};
using ExtraOption = int (*)(void *context, int argc, const char *const *argv, int at);
InputOutput inputOutput(const cli::Program &program, int argc, const char *const *argv,
                        const char *operandName, ExtraOption options = nullptr,
                        void *context = nullptr);

// SIGINT, SIGTERM and SIGHUP, unless ignored at start, set a flag and
// interrupt a read, so that the tool can remove its temporary file first.
void catchEndingSignals();
// The signal caught, or 0.
int caughtSignal();
// Ends the process by the signal, as its default action would.
[[noreturn]] void endBySignal(int signal);

// An output written whole or not at all. A regular file (a symlink is
// followed to its final target, and the link stays) is written beside its
// target under a temporary name and renamed over it at the end. Anything
// else (standard output, a FIFO, a device) gets the bytes straight through
// at the end, from a spool file that has no name.
struct Output {
    std::string shown;     // its name in messages
    std::string target;    // the regular file renamed over at the end; empty for none
    std::string temporary; // the file written now, beside target; empty when none
    int fd;                // where the bytes go now
    int through;           // the non-regular output the spool is copied to, or -1
    bool closeThrough;     // through was opened here
    long long written;     // bytes written so far
};

enum class Opened { ready, sameAsInput, cannot };

// Opens the output named in io.output for the tool; the input's identity
// (st_dev and st_ino of the open input) refuses an output that is the
// input. On failure says why on standard error, naming the program.
Opened openOutput(const cli::Program &program, const std::string &name, dev_t inputDevice,
                  ino_t inputInode, Output &out);
// The same answered as the tool's exit status when the output is not ready:
// bad usage for an output that is the input, cannotStatus when it cannot be
// opened (a signal caught meanwhile ends the process by it); none when ready.
std::optional<int> openOutputOrStatus(const cli::Program &program, const std::string &name,
                                      dev_t inputDevice, ino_t inputInode, Output &out,
                                      int cannotStatus);
// false, said on standard error, when the bytes cannot be written.
bool writeOutput(const cli::Program &program, Output &out, std::string_view bytes);
// Puts the output in place: renames the temporary file, or copies the spool.
bool finishOutput(const cli::Program &program, Output &out);
// Removes the temporary file and closes what is open; nothing is put in place.
void abandonOutput(Output &out);

} // namespace wholefile
