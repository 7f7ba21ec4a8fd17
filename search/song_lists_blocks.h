// The forms of the lists' intersection built for wider blocks than the
// rest of the search, each in a file of its own (see song_lists.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace td {

// Two lists, neither empty, with AVX-512's pairwise intersection.
std::size_t pairwiseLists(const std::uint32_t *a, std::size_t aCount, const std::uint32_t *b,
                          std::size_t bCount, std::uint32_t *out);
std::size_t pairwiseLows(const std::uint16_t *a, std::size_t aCount, const std::uint16_t *b,
                         std::size_t bCount, std::uint32_t high, std::uint32_t *out);

} // namespace td
