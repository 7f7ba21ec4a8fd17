// The tables every part of the finder shares: one song record layout, the
// result table a search fills, the machine choice and the search criteria.
// All live in static storage for the whole run; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace td {

constexpr int machineCount = 10;
constexpr int resultRows = 110;
constexpr int rowsPerPage = 15;

// One song as found for one karaoke machine; also what the line parser fills.
struct ResultRecord {
    char title[40];
    char titleReading1[40];
    char titleReading2[40];
    char artist[40];
    char artistReading1[40];
    char artistReading2[40];
    char column7[40];
    char column8[40];
    char numbers[machineCount][10];
    char memo[64];
    char orderMark[2];
};
using CatalogueLine = ResultRecord;

static_assert(sizeof(ResultRecord) == 486, "rows follow each other at a stride of 486 bytes");
static_assert(alignof(ResultRecord) == 1);
static_assert(offsetof(ResultRecord, titleReading1) == 40);
static_assert(offsetof(ResultRecord, column8) == 280);
static_assert(offsetof(ResultRecord, numbers) == 320);
static_assert(offsetof(ResultRecord, memo) == 420);
static_assert(offsetof(ResultRecord, orderMark) == 484);

struct ResultTable {
    ResultRecord rows[resultRows];
    // -1: no valid result; otherwise rows 0..resultCount-1, sentinel at resultCount.
    std::int16_t resultCount;
};

struct MachineTable {
    // First byte 0 while unchosen, else '0' + place in the order of choosing.
    char orderMarks[machineCount][2];
    std::uint16_t selectedMask;
    std::int16_t selectedCount;
};

inline constexpr char sendLetters[machineCount] = {'X', 'D', 'J', 'P', 'B',
                                                   'G', 'U', 'C', 'N', 'S'};

struct SearchCriteria {
    char criterion1[40]; // title
    char criterion2[40]; // titleReading1
    char criterion3[40]; // titleReading2
    char criterion4[40]; // artist
    char criterion5[40]; // artistReading1
    char criterion6[40]; // artistReading2
    char criterion7[64]; // memo
    char criterion8[20]; // song number, compared whole
    // The criteria set, one bit each (model/criteria.h): by box position, the
    // left half's 1, 2, 3, 7 bits 0-3, the right half's 4, 5, 6, 8 bits 4-7.
    std::uint8_t criteriaMask;
};

extern ResultTable resultTable;
extern MachineTable machineTable;
extern SearchCriteria searchCriteria;

} // namespace td
