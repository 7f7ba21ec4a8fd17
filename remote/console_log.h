// The console the remote links in place of the terminal's: the finder's
// start-up (its expanded-memory check and loader) writes through it. What it
// writes is held, and shown on stderr only when the start-up fails; such a
// failure ends the remote with status 1.
#pragma once

namespace remote {

// Installs the exit hook; first thing in main.
void startConsoleLog();
// The start-up went well: what was held is dropped, later text goes to stderr.
void startupSucceeded();

} // namespace remote
