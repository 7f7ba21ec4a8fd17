// The apostrophe that keeps a spreadsheet from running a cell as a formula,
// put before a cell in every file tunedeck writes for a person to open.
#pragma once

#include <string_view>

namespace td {

// A cell a spreadsheet would take for a formula (= + - @, a tab or CR at its
// start) gets an apostrophe before it, and so does one that begins with an
// apostrophe, so that reading takes off exactly the one added.
constexpr bool needsFormulaGuard(std::string_view cell) {
    return !cell.empty() && std::string_view("=+-@\t\r'").find(cell[0]) != std::string_view::npos;
}

constexpr std::string_view withoutFormulaGuard(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'' && needsFormulaGuard(cell.substr(1)))
        cell.remove_prefix(1);
    return cell;
}

} // namespace td
