// The console the remote links in place of the terminal's: the finder's
// start-up (its expanded-memory check and loader) writes through it. What it
// writes is held, and when the start-up fails its last line is shown in one
// line on stderr, naming the catalogue and the fix; such a failure ends the
// remote with status 1.
#pragma once

#include <string>

namespace remote {

// Installs the exit hook before the catalogue at path is loaded.
void startConsoleLog(const std::string &path);
// The start-up went well: what was held is dropped, later text goes to stderr.
void startupSucceeded();

} // namespace remote
