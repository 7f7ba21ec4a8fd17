// The bench in rounds, on Google Benchmark: each round runs every case once,
// back to back in an order shuffled anew, on one CPU where the machine allows
// it; each case's time per iteration is kept round by round, so that
// bench/ratios.py can take a case's ratio to its baseline within each round,
// where both met the same machine. The library's own random interleaving
// shuffles repetitions over the whole run instead, so a case and its baseline
// may meet different loads.
//
// A case is an ordinary benchmark, registered with its caches emptied before
// each run: BENCHMARK(BM_Name)->Setup(bench::emptyCaches). A wrong result is
// state.SkipWithError(...) then break; the run then fails.
//
// Options, --name=value: rounds (30), out (the JSON file, none by default),
// cpu (the one to run on; default the last this process may use), seed (1,
// the shuffle's), flush-mb (64: bytes read through the caches before each
// run, untimed); the library's own, such as --benchmark_filter and
// --benchmark_min_time (0.02 s here: a sample is as many iterations as take
// that long); any other is the cases' own, read with option().
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace bench {

// Reads flush-mb megabytes, so that a run starts with none of its bytes in
// the caches, whichever case ran before it.
void emptyCaches(const benchmark::State &state);

// An option given as --name=value, or fallback.
std::string option(const std::string &name, const std::string &fallback);
std::size_t option(const std::string &name, std::size_t fallback);

} // namespace bench
