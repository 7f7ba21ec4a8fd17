// The eight search criteria, one table row each: where the typed text is
// kept, the bit of criteriaMask that says it is set, the field of a song it
// tests, where its box sits in the panel and its label. Criteria entry, the
// matcher and the frame all read a criterion from here.
#pragma once

#include "model/screen_layout.h"
#include "model/tables.h"
#include "model/texts.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace td {

struct Criterion {
    char *text;              // its slot in searchCriteria
    std::size_t capacity;    // the slot's size, NUL included
    std::uint8_t bit;        // its bit of criteriaMask
    std::size_t fieldOffset; // the field of a ResultRecord it must occur in
    std::size_t fieldSize;   //   and that field's size; for the song number, one machine's
    int boxRow;              // its box in the panel
    int boxColumn;           //
    const char *label;       // shown at the start of its half of the box's row
};

constexpr int criterionCount = 8;
// The one criterion that is no text to find but a song number, compared
// whole with the number of the row's machine; the others occur in a field.
constexpr int songNumberCriterion = 8;

inline constexpr Criterion criteria[criterionCount] = {
    {searchCriteria.criterion1, sizeof searchCriteria.criterion1, 0x01,
     offsetof(ResultRecord, title), sizeof ResultRecord::title, //
     layout::criteriaFirstRow, layout::leftBoxColumn, texts::criterionLabels[0]},
    {searchCriteria.criterion2, sizeof searchCriteria.criterion2, 0x02,
     offsetof(ResultRecord, titleReading1), sizeof ResultRecord::titleReading1, //
     layout::criteriaFirstRow + 1, layout::leftBoxColumn, texts::criterionLabels[1]},
    {searchCriteria.criterion3, sizeof searchCriteria.criterion3, 0x04,
     offsetof(ResultRecord, titleReading2), sizeof ResultRecord::titleReading2, //
     layout::criteriaFirstRow + 2, layout::leftBoxColumn, texts::criterionLabels[2]},
    {searchCriteria.criterion4, sizeof searchCriteria.criterion4, 0x10,
     offsetof(ResultRecord, artist), sizeof ResultRecord::artist, //
     layout::criteriaFirstRow, layout::rightBoxColumn, texts::criterionLabels[3]},
    {searchCriteria.criterion5, sizeof searchCriteria.criterion5, 0x20,
     offsetof(ResultRecord, artistReading1), sizeof ResultRecord::artistReading1, //
     layout::criteriaFirstRow + 1, layout::rightBoxColumn, texts::criterionLabels[4]},
    {searchCriteria.criterion6, sizeof searchCriteria.criterion6, 0x40,
     offsetof(ResultRecord, artistReading2), sizeof ResultRecord::artistReading2, //
     layout::criteriaFirstRow + 2, layout::rightBoxColumn, texts::criterionLabels[5]},
    {searchCriteria.criterion7, sizeof searchCriteria.criterion7, 0x08,
     offsetof(ResultRecord, memo), sizeof ResultRecord::memo, //
     layout::criteriaFirstRow + 3, layout::leftBoxColumn, texts::criterionLabels[6]},
    {searchCriteria.criterion8, sizeof searchCriteria.criterion8, 0x80,
     offsetof(ResultRecord, numbers), sizeof ResultRecord::numbers[0], //
     layout::criteriaFirstRow + 3, layout::rightBoxColumn, texts::criterionLabels[7]},
};

// Criterion 1..8.
constexpr const Criterion &criterion(int number) {
    return criteria[number - 1];
}

// The panel's rows, each with one criterion in either half.
constexpr int criteriaRowCount = 4;
// The criterion whose box is on row in the half at boxColumn; 0 for none.
constexpr int criterionAt(int row, int boxColumn) {
    for (int number = 1; number <= criterionCount; ++number)
        if (criterion(number).boxRow == row && criterion(number).boxColumn == boxColumn)
            return number;
    return 0;
}

// Each criterion its own bit, each half of each panel row one criterion.
constexpr bool criteriaCoverThePanel() {
    unsigned bits = 0;
    for (const Criterion &c : criteria)
        bits |= c.bit;
    for (int row = layout::criteriaFirstRow; row < layout::criteriaFirstRow + criteriaRowCount;
         ++row)
        if (criterionAt(row, layout::leftBoxColumn) == 0 ||
            criterionAt(row, layout::rightBoxColumn) == 0)
            return false;
    return bits == 0xFF;
}
static_assert(criteriaCoverThePanel());

// The text typed for c, up to its NUL.
inline std::string_view typedText(const Criterion &c) {
    return {c.text, ::strnlen(c.text, c.capacity)};
}
// The field of record that a text criterion must occur in, up to its NUL.
inline std::string_view fieldTested(const ResultRecord &record, const Criterion &c) {
    const char *field = reinterpret_cast<const char *>(&record) + c.fieldOffset;
    return {field, ::strnlen(field, c.fieldSize)};
}

} // namespace td
