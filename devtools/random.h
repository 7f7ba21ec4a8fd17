// The tools' random numbers: splitmix64, small, fast and the same with every
// compiler and standard library, so a seed always gives the same catalogue.
#pragma once

#include <cstdint>

namespace catgen {

class Random {
  public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    unsigned between(unsigned low, unsigned high) { return low + below(high - low + 1); }
    // true with probability perThousand / 1000
    bool chance(unsigned perThousand) { return below(1000) < perThousand; }

  private:
    std::uint64_t state; // advanced by a fixed odd step at every draw
};

} // namespace catgen
