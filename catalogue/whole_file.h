// Files read and written whole, for the import and the export, and opened
// with the same care by the checker.
#pragma once

#include "util/cli_options.h"

#include <string>

namespace wholefile {

// Opens the file for reading without blocking, so that a FIFO is refused and
// not waited for, and refuses a directory, or anything but a regular file
// when regularOnly. The descriptor, blocking again; -1 with the cause in error.
int openInput(const std::string &name, bool regularOnly, std::string &error);

// The bytes of the file, or of standard input when name is empty or "-".
// false with the cause in error when it cannot be read. regularOnly refuses
// anything but a regular file before reading it.
bool readAll(const std::string &name, bool regularOnly, std::string &bytes, std::string &error);

// Writes bytes into a temporary file beside path and renames it over path,
// so that path holds either its old bytes or all of the new ones. A new file
// gets the mode the umask allows, an existing one keeps its mode.
bool writeAll(const std::string &path, const std::string &bytes, std::string &error);

// The arguments of a tool that reads one file and writes one: "-o FILE" and
// at most one operand (its name in the usage error: "song list").
struct InputOutput {
    std::string input;  // the operand, empty when none was given
    std::string output; // the file after -o, empty for standard output
};
InputOutput inputOutput(const cli::Program &program, int argc, const char *const *argv,
                        const char *operandName);

// readAll for a tool's input; on failure says "PROGRAM: SHOWN cannot be read:
// CAUSE" on standard error and returns false.
bool readInput(const cli::Program &program, const std::string &name, const std::string &shown,
               bool regularOnly, std::string &bytes);

// Writes bytes to the output, whole or not at all; on failure says so on
// standard error, naming the program, and returns false.
bool writeOutput(const cli::Program &program, const InputOutput &io, const std::string &bytes);

} // namespace wholefile
