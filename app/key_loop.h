// The finder's only mode after start-up: one key at a time until 'q'.
#pragma once

#include "search/search.h"

#include <cstdint>

namespace td {

struct KeyLoopState {
    std::int16_t page;              // the screen page of results shown, from 0
    std::int16_t row;               // the highlighted row on that page, 0 to 14
    SearchState search;             // what the result table holds: whether SPACE scans
    std::uint16_t handle;           // the catalogue's expanded-memory handle
    std::int16_t lastCataloguePage; // the last expanded-memory page holding catalogue text
    MatchRule rule;                 // how the criteria meet the columns (folded: --fold)
};

void runKeyLoop(std::uint16_t handle, std::int16_t lastPage, MatchRule rule);
// Runs the action of one key; false for 'q'.
bool handleKey(KeyLoopState &state, int key);

} // namespace td
