// The songs two sets have in common, written as a plain list in increasing
// order: two lists, a list and a Roaring bitmap, or two bitmaps read
// container by container. Nothing is allocated; out has room for as many
// songs as the smaller set holds, and is apart from both unless said.
// Lists hold each song once.
#pragma once

#include <cstddef>
#include <cstdint>

struct roaring_bitmap_s;

namespace td {

// The songs in both lists (the blocks the searches use now: none, one at a
// time; SSE2 and wider, four against four; AVX-512 where the processor has
// its pairwise intersection, sixteen against sixteen).
std::size_t meetLists(const std::uint32_t *a, std::size_t aCount, const std::uint32_t *b,
                      std::size_t bCount, std::uint32_t *out);

// The numbers in both lists of a container (16 bits each), high | each into out.
std::size_t meetLows(const std::uint16_t *a, std::size_t aCount, const std::uint16_t *b,
                     std::size_t bCount, std::uint32_t high, std::uint32_t *out);

// The songs of list that bits holds; out may be list itself.
std::size_t keepInBitmap(const std::uint32_t *list, std::size_t count, const roaring_bitmap_s *bits,
                         std::uint32_t *out);

// The songs in both bitmaps.
std::size_t meetBitmaps(const roaring_bitmap_s *a, const roaring_bitmap_s *b, std::uint32_t *out);

} // namespace td
