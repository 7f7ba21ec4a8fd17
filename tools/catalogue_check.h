// The catalogue checker: reads a catalogue as the finder does and lists
// every line the finder would misread or drop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdcheck {

struct Finding {
    long line;   // counted from the start of the file, as an editor does
    long offset; // in the file: where the fault is, or where the line starts
    std::string reason;
};

// One line as the finder hands it to the parser: text is what the parser
// gets (CR dropped, cut to 255 bytes); whole is every byte the finder took
// for the line before its line feed, as runs of file offsets.
struct FinderLine {
    std::string text;
    std::vector<std::pair<long, long>> whole; // (first offset, byte count)
    long lineFeed;                            // file offset of its line feed
};

// The lines in the order the finder reads them, skipping the empty ones it
// skips: the 140-byte header dropped, 16384-byte pages counted from there,
// a zero byte ending its page's text, text after the last line feed dropped.
std::vector<FinderLine> finderLines(std::string_view file);

// Every finding for the file's bytes, in file order. name is only used in
// the advice on converting a UTF-8 file.
std::vector<Finding> checkCatalogue(std::string_view file, std::string_view name);

// Whether the bytes are valid Shift-JIS (CP932) from start to end.
bool isShiftJis(std::string_view bytes);

} // namespace tdcheck
