// The access key every API request must carry.
#pragma once

#include <string>
#include <string_view>

namespace remote {

// 128 bits from the system's random source, as 32 hexadecimal digits.
std::string newAccessKey();

// The key kept in path, or a new one written there (mode 0600) when the file
// is missing. On failure returns an empty key and sets why.
std::string keptAccessKey(const std::string &path, std::string &why);

// Equal, in a time that does not depend on where they differ.
bool sameKey(std::string_view given, std::string_view key);

} // namespace remote
