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

} // namespace td
