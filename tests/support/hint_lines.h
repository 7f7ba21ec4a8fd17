// What the finder writes to show a pair of hint lines, spelled out byte for
// byte for the tests that check a drawing's whole stream.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// Rows 23 and 24, each padded to 50 columns, then the cursor parked at row
// 25, column 80.
std::string hintLines(std::string_view first, std::string_view second);

} // namespace testsupport
