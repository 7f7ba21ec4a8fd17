/*
 * Builds the expected stream for two hint lines, each at most 50 bytes because the padding count
 * is unsigned.
 */
#include "tests/support/hint_lines.h"

namespace testsupport {

std::string hintLines(std::string_view first, std::string_view second) {
    constexpr std::size_t width = 50;
    std::string s = "\x1b[23;0H";
    s += first;
    s.append(width - first.size(), ' ');
    s += "\x1b[24;0H";
    s += second;
    s.append(width - second.size(), ' ');
    return s + "\x1b[25;80H";
}

} // namespace testsupport
