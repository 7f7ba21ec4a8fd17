// Shift-JIS for test data, converted with iconv like the console does.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// UTF-8 text to Shift-JIS, and back.
std::string sjis(std::string_view text);
std::string utf8(std::string_view text);

} // namespace testsupport
