// A bench in rounds: each round runs every case back to back, in an order
// shuffled anew, on one CPU where the machine allows it; each case's time per
// pass is kept round by round, so that bench/ratios.py can take a case's
// ratio to its baseline within each round, where both met the same machine.
//
// A case is one function, defined with BENCH_CASE(name) { ... }: one pass of
// the work, timed whole unless it calls pass.stop() before what it leaves
// out (releasing what it took).
//
// Options, --name=value: rounds (30), out (the JSON file, none by default),
// cpu (the one to run on; default the last this process may use), filter (a
// piece of the names to run), sample-ms (20: a case runs as many passes in a
// row as take this long, its sample for the round), flush-mb (64: bytes read
// through the caches before each sample, untimed, to empty them); any other
// is the cases' own, read with option().
#pragma once

#include <cstddef>
#include <string>

namespace bench {

class Pass {
  public:
    // Ends the timed part of the pass; later calls change nothing.
    void stop();
    // The pass gave a wrong result: the case is reported and the run fails.
    void fail(const std::string &why);

    long long startNs = 0;    // when the pass began
    long long stopNs = 0;     // when stop() was first called; 0 until then
    long long startCpuNs = 0; // the thread's processor time then
    long long stopCpuNs = 0;  // and at stop()
    std::string failure;      // why the result was wrong; empty while it was right
};

using CaseFunction = void (*)(Pass &);

// Adds a case to every run; BENCH_CASE does it.
struct Registration {
    Registration(const char *name, CaseFunction function);
};

// An option given as --name=value, or fallback.
std::string option(const std::string &name, const std::string &fallback);
std::size_t option(const std::string &name, std::size_t fallback);

} // namespace bench

#define BENCH_CASE(name)                                                                           \
    void name(bench::Pass &pass);                                                                  \
    const bench::Registration name##Registration(#name, name);                                     \
    void name([[maybe_unused]] bench::Pass &pass)
