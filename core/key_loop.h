// The finder's only mode after start-up: one key at a time until 'q'.
#pragma once

#include <cstdint>

namespace td {

struct KeyLoopState {
    std::int16_t page;
    std::int16_t row;
    std::int16_t
        lastSearchResult; // 1: the last search was complete; 0: none yet or it hit the limit
    std::uint16_t handle;
    std::int16_t lastPage;
};

void runKeyLoop(std::uint16_t handle, std::int16_t lastPage);
// Runs the action of one key; false for 'q'.
bool handleKey(KeyLoopState &state, int key);

} // namespace td
