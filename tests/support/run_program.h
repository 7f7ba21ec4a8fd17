// Runs the built finder in a directory and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int exitStatus; // -1 when it did not exit normally
    std::string output;
};

// Runs program in directory with the extra environment entries ("NAME=value",
// or "NAME" to remove one), standard input from /dev/null, and stdout and
// stderr collected together.
ProgramRun runIn(const std::string &directory, const std::string &program,
                 const std::vector<std::string> &environment);

// A fresh empty directory under the system's temporary folder.
std::string makeTempDirectory();
void writeFile(const std::string &path, const std::string &bytes);
void removeTree(const std::string &path);

} // namespace testsupport
