// Shift-JIS for test data, converted with iconv like the console does.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

std::string sjis(std::string_view utf8);
std::string utf8(std::string_view shiftJis);

} // namespace testsupport
