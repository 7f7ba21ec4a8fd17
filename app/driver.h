#pragma once

namespace td {

// The whole life of the finder, once: start-up, the key loop, shutdown.
// Returns the exit status of a normal quit. folded: the criteria meet the
// columns folded (--fold), not byte for byte.
int runFinder(bool folded);

} // namespace td
