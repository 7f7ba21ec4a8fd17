#pragma once

namespace td {

// The whole life of the finder, once: start-up, the key loop, shutdown.
// Returns the exit status of a normal quit.
int runFinder();

} // namespace td
