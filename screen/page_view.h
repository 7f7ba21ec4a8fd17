// One page of the result table, fifteen rows, one highlighted.
#pragma once

#include "model/tables.h"

#include <cstdint>

namespace td {

void drawResultRow(const ResultRecord &record);
std::int16_t moveHighlight(std::int16_t row, std::int16_t delta, std::int16_t page);

} // namespace td
