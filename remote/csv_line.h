// One line of the remote's own CSV files: fields in double quotes, quotes
// inside doubled (how send_history.h writes them); unquoted fields are taken
// as they stand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace remote {

// False when a quoted field has no closing quote or text follows one.
bool parseCsvLine(std::string_view line, std::vector<std::string> &fields);

// Whether text is well-formed UTF-8 with no control character.
bool cleanUtf8(std::string_view text);

} // namespace remote
