// Runs the built finder in a directory and collects what it wrote.
#pragma once

#include <functional>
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
// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string &path);
void removeTree(const std::string &path);
// Whether condition came true within ms milliseconds, looked at every 10 ms.
bool eventually(const std::function<bool()> &condition, int ms = 10000);

} // namespace testsupport
