// Files read and written whole, for the import and the export.
#pragma once

#include <string>

namespace wholefile {

// The bytes of the file, or of standard input when name is empty or "-".
// false with the cause in error when it cannot be read. regularOnly refuses
// anything but a regular file before reading it.
bool readAll(const std::string &name, bool regularOnly, std::string &bytes, std::string &error);

// Writes bytes into a temporary file beside path and renames it over path,
// so that path holds either its old bytes or all of the new ones. A new file
// gets the mode the umask allows, an existing one keeps its mode.
bool writeAll(const std::string &path, const std::string &bytes, std::string &error);

} // namespace wholefile
