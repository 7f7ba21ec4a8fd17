// Where a chain of symlinks ends, for outputs that are written through their
// links (the link stays, its final target gets the new file).
#pragma once

#include <string>

namespace util {

// The path the chain from path ends at, whether or not that file exists
// yet (path itself when it is no link). False, with the cause in error,
// when a link cannot be read or the chain loops.
bool linkTarget(const std::string &path, std::string &target, std::string &error);

// The folder a path names its file in: "." for a bare name.
std::string folderOf(const std::string &path);

} // namespace util
