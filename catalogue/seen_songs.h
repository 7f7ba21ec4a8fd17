// Songs met before, to tell a song listed twice: the same title, artist and
// numbers as the catalogue line writes them. The import and the checker both
// key songs by songKey, so that both call the same songs the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tdseen {

// A 64-bit hash of a song's title and artist columns (quotes included) and
// its ten number columns (the commas between them included), eight bytes at
// a time: the checker hashes every song line.
inline std::uint64_t songKey(std::string_view title, std::string_view artist,
                             std::string_view numbers) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    const auto mix = [&h](std::uint64_t v) {
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    };
    for (const std::string_view part : {title, artist, numbers}) {
        std::size_t at = 0;
        for (; at + 8 <= part.size(); at += 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, part.data() + at, 8);
            mix(v);
        }
        // The last bytes, and the part's length, so that parts cannot shift.
        std::uint64_t last = part.size() & 0xFF;
        for (std::size_t k = 0; at + k < part.size(); ++k)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(part[at + k]))
                    << (8 * (k + 1));
        mix(last);
    }
    return h | 1; // 0 marks an empty slot
}

// The songs met so far, by key: open addressing, at most three quarters
// full, a key and a 32-bit place a slot, so at most 16 bytes a song (6 MB for
// 300,000).
struct SeenSongs {
    std::vector<std::uint64_t> keys;  // 0 for an empty slot
    std::vector<std::int32_t> places; // the row or line of each
    std::size_t count = 0;            // slots in use

    // The row or line of an earlier song with the key, or 0 after keeping
    // this one's (place, never 0).
    long earlier(std::uint64_t key, long place) {
        if (4 * (count + 1) > 3 * keys.size()) grow();
        const std::size_t mask = keys.size() - 1;
        for (std::size_t at = key & mask;; at = (at + 1) & mask) {
            if (keys[at] == key) return places[at];
            if (keys[at] == 0) {
                keys[at] = key;
                places[at] = static_cast<std::int32_t>(place);
                ++count;
                return 0;
            }
        }
    }

  private:
    void grow() {
        std::vector<std::uint64_t> bigger(std::max<std::size_t>(1024, 2 * keys.size()), 0);
        std::vector<std::int32_t> biggerPlaces(bigger.size(), 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == 0) continue;
            std::size_t at = keys[i] & mask;
            while (bigger[at] != 0)
                at = (at + 1) & mask;
            bigger[at] = keys[i];
            biggerPlaces[at] = places[i];
        }
        keys.swap(bigger);
        places.swap(biggerPlaces);
    }
};

} // namespace tdseen
