// JSON as the remote writes it: UTF-8, no spaces, control characters
// escaped (DEL too), and any byte that is not well-formed UTF-8 as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace remote {

// The value's text.
std::string jsonText(const nlohmann::ordered_json &value);

// Appends text as a JSON string, quotes and all, exactly as jsonText writes
// a string value.
void appendJsonString(std::string &out, std::string_view text);

} // namespace remote
