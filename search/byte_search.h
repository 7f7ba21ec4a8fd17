// The substring search that finds the scan's candidate lines.
#pragma once

#include <string_view>

namespace td {

// The first place in [from, to) where needle starts and lies wholly inside
// the range, or nullptr. Byte for byte; an empty needle is found at from.
const char *findBytes(const char *from, const char *to, std::string_view needle);

// The same, but a zero byte found first is returned instead, so that text
// ending at a zero byte is searched in one pass. The needle holds no zero byte.
const char *findBytesOrZero(const char *from, const char *to, std::string_view needle);

// How many bytes the search tests at once. It uses the widest blocks the
// processor has; a test asks for each narrower width in turn, so that every
// form runs on any machine, not only the widest on the machine at hand.
enum class BlockWidth { none, sse2, avx2, avx512 };
BlockWidth widestBlocks();
// Blocks no wider than widest from now on, nor than the processor has.
void useBlocksUpTo(BlockWidth widest);
// The widest blocks the searches use now.
BlockWidth blocksInUse();

} // namespace td
