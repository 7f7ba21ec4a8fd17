// The catalogue file's format as the finder reads it: the header it skips,
// the pages its text is copied in, how much of a line it keeps and where the
// columns of a line end. The finder and the tools (the checker, the
// generator, the sample) all take these facts from here.
#pragma once

#include "model/tables.h"
#include "platform/ems_driver.h"

#include <cstddef>

namespace td {

constexpr char catalogueFileName[] = "tunedeck.csv";
constexpr int catalogueHeaderSize = 140; // bytes skipped at the file's start, CR LF included
// The text after the header is copied and searched one expanded-memory page at a time.
constexpr std::size_t catalogueTextPage = platform::emsPageSize;
// The finder asks for length / page + 1 pages and indexes them with a signed
// 16-bit number: a larger file is refused.
constexpr long catalogueMaxPages = 32768;
// The pages the finder asks for a file of fileSize bytes, its header
// included: one more than the whole pages the file fills.
constexpr long long cataloguePagesFor(long long fileSize) {
    return fileSize / static_cast<long long>(catalogueTextPage) + 1;
}
// Whether the finder loads a file of fileSize bytes; it refuses a larger one.
constexpr bool catalogueSizeLoads(long long fileSize) {
    return fileSize >= 0 && cataloguePagesFor(fileSize) <= catalogueMaxPages;
}
// The largest file it loads.
constexpr long long catalogueMaxBytes =
    catalogueMaxPages * static_cast<long long>(catalogueTextPage) - 1;
// Bytes of a line the finder keeps, CR not counted: its line buffer holds
// 256 bytes, NUL included; the rest of a longer line is dropped.
constexpr std::size_t lineKept = 255;

// Bytes of a column the parser keeps, NUL not counted: a text column with its
// quotes, a song number, the memo.
constexpr std::size_t textColumnKept = sizeof(CatalogueLine::title) - 1;
constexpr std::size_t numberColumnKept = sizeof(CatalogueLine::numbers[0]) - 1;
constexpr std::size_t memoKept = sizeof(CatalogueLine::memo) - 1;

constexpr int textColumnCount = 8;    // title .. column8, quotes kept
constexpr int numberColumnCount = 10; // one per machine
constexpr int separatorCount = textColumnCount + numberColumnCount;

// The comma that ends the text column whose first byte is first: the first
// comma after that byte that directly follows a double quote, so a comma at
// the first byte never ends it. nullptr when the text's NUL comes first.
// first must not point at the NUL.
constexpr const char *textColumnEnd(const char *first) {
    const char *q = first + 1;
    while (*q != 0 && !(*q == ',' && q[-1] == '"'))
        ++q;
    return *q != 0 ? q : nullptr;
}

// The comma that ends a number column: the next one. nullptr when the text's
// NUL comes first.
constexpr const char *numberColumnEnd(const char *first) {
    const char *q = first;
    while (*q != 0 && *q != ',')
        ++q;
    return *q != 0 ? q : nullptr;
}

} // namespace td
