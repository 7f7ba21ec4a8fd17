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

// The songs met so far, by key: open addressing, at most half full, a
// key and its place side by side so that a look-up touches one line of
// memory; at most 32 bytes a song.
struct SeenSongs {
    struct Slot {
        std::uint64_t key; // 0 for an empty slot
        long place;        // the row or line of the song
    };
    std::vector<Slot> slots;
    std::size_t count = 0; // slots in use

    // The row or line of an earlier song with the key, or 0 after keeping
    // this one's (place, never 0).
    long earlier(std::uint64_t key, long place) {
        if (2 * (count + 1) > slots.size()) grow();
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = key & mask;; at = (at + 1) & mask) {
            Slot &slot = slots[at];
            if (slot.key == key) return slot.place;
            if (slot.key == 0) {
                slot = Slot{key, place};
                ++count;
                return 0;
            }
        }
    }

  private:
    void grow() {
        std::vector<Slot> bigger(std::max<std::size_t>(1024, 2 * slots.size()), Slot{0, 0});
        const std::size_t mask = bigger.size() - 1;
        for (const Slot &slot : slots) {
            if (slot.key == 0) continue;
            std::size_t at = slot.key & mask;
            while (bigger[at].key != 0)
                at = (at + 1) & mask;
            bigger[at] = slot;
        }
        slots.swap(bigger);
    }
};

} // namespace tdseen
