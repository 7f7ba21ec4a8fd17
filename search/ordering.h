// Puts the rows of every run of equal titles in the order the machines were chosen.
#pragma once

#include <cstdint>

namespace td {

// Within each run of consecutive rows with equal titles (whole strings), sorts
// the rows by the first byte of their orderMark, stably. Rows 0..resultCount-1.
void orderResults();

// Exchanges rows a and b of the result table whole.
void exchangeRows(std::int16_t a, std::int16_t b);

} // namespace td
