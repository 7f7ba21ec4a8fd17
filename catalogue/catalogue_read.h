// The finder's reading of a catalogue, byte for byte as the finder takes
// it: its header, its pages, the lines it hands to the parser, and each
// file line's bytes judged as Shift-JIS. The checker and tunedeck-export are
// both fed by it.
#pragma once

#include "model/catalogue_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tdread {

// The line buffer the finder hands to the parser, NUL included.
constexpr std::size_t finderTextSize = td::lineKept + 1;
// Bytes of a line whose places in the file are kept: the text, and the byte
// after it, which a line's length may reach.
constexpr std::size_t finderPlaces = finderTextSize + 1;
// The Shift-JIS scan takes this many bytes at a time, a bit each in a word,
// and reads up to this many past the end of what it is given.
constexpr std::size_t scanBlock = 64;
// Pages that readFile reads with one call: reads of 16 KB cost the checker
// a fifth of cat's whole reading of the file more than reads of 256 KB.
constexpr std::size_t readPages = 16;
// Room after the pages in hand: for what the scan reads past their end, and
// for a line's first bytes, copied as a whole line buffer at once.
constexpr std::size_t pageSlack = std::max(scanBlock, finderTextSize);

// A run of file bytes the finder took as part of one line.
struct Run {
    long first; // file offset of its first byte
    long count; // its bytes
};

// The line the finder takes when it meets a line feed: the bytes carried
// from earlier pages and this page's bytes up to the line feed.
struct FinderText {
    char text[finderTextSize]; // what the parser gets: CR dropped, cut to 255, NUL-terminated
    std::size_t textLength;    // bytes in text before its NUL
    long length;               // every byte the finder took for the line, its CR included
    bool contiguous;           // one run of file bytes, without a zero byte's gap
    long firstOffset;          // file offset of its first byte
    std::array<Run, finderPlaces> runs; // where its first finderPlaces bytes lie in the file
    std::size_t runCount;               // runs in use
    unsigned char lastByte;             // the byte the finder drops as the CR
    long lastOffset;                    // and its file offset
    unsigned char byteBefore;           // the byte before that, when length >= 2
    long byteBeforeOffset;              // and its file offset
};

// What went wrong first in a line's bytes as Shift-JIS (CP932) text.
enum class CodeFault : unsigned char {
    none,
    badByte,     // a byte that starts no character
    leadAtEnd,   // a lead byte with nothing after it on the line
    badTrail,    // a lead byte followed by a byte that cannot be its second
    noCharacter, // a double-byte code with no character
    secondCode,  // a second code of a character that has another, usual one
};

// The encoding of one line's bytes, its line feed not included.
struct LineCode {
    CodeFault fault;        // the first fault, none when the line is clean
    long faultOffset;       // file offset of that fault's first byte
    unsigned char bytes[2]; // the bytes at the fault
    unsigned usualCode;     // for secondCode: the code a typed criterion has
    long faultCount;        // places with a fault in the line
    bool utf8;              // valid UTF-8 holding at least one character beyond ASCII
};

// One line of the file as an editor counts them, handed over at its line
// feed (or at the end of the file), with the finder's reading of it.
struct FileLine {
    long number;         // 1 for the file's first line
    long start;          // file offset of its first byte (140 for the line the header runs into)
    long lineFeed;       // file offset of its line feed; -1 when the file ends first
    long pageZero;       // the zero byte that ends a page's text inside it, or -1
    bool zeroOnLastPage; // that zero lies on the finder's last page
    long hiddenBy;       // the zero byte after which its first byte lies, or -1
    long lastZero;       // the latest zero byte that ended a page's text, or -1
    LineCode code;       // its bytes as Shift-JIS
    const FinderText *finder; // the line the finder takes at its line feed, or nullptr
};

// The finder's reading of a catalogue, fed the way the finder reads the
// file: its 140-byte header, then 16384-byte pages. Each file line goes to
// onLine as soon as its line feed is read; onStart sees the header and the
// first page before any line.
struct ReadPass {
    void *context; // handed to both callbacks
    void (*onStart)(void *context, std::string_view header, std::string_view firstPage);
    void (*onLine)(void *context, const FileLine &line);
    long fileSize;      // the file's length as the finder takes it before reading
    long pageStart;     // file offset of the next page
    bool started;       // onStart has run
    std::string header; // the header bytes as read
    FileLine line;      // the file line in hand
    FinderText finder;  // the finder's line in hand
    bool pendingLead;   // the line's last byte so far is a lead byte waiting for its trail
    unsigned char lead; // that byte
    long leadOffset;    // and its file offset
    int utf8Need;       // continuation bytes still due in the UTF-8 character in hand
    unsigned char utf8Low, utf8High; // the range its next byte must fall in
    bool utf8Bad;                    // the line is not UTF-8
    long lastZero;                   // the latest zero byte that ended a page's text, or -1
    long dataEnd;                    // file offset one past the last byte read into a page
    // The pages in hand (readFile reads readPages at once), and room for
    // what the scan reads past their end and for a whole line buffer.
    char page[td::catalogueTextPage * readPages + pageSlack];
    // A bit per scanBlock bytes of the page: no Shift-JIS fault there.
    std::uint64_t cleanBlocks[td::catalogueTextPage / scanBlock / 64];
    // The bit-mask scans of pages, blocks and columns. They only skip what
    // the walk byte by byte would find clean: off, the same findings come,
    // slowly (the fuzz target holds the two to that).
    bool shortcuts = true;
};

// The caller sets context and the callbacks first.
void readStart(ReadPass &pass, long fileSize);
void readHeader(ReadPass &pass, std::string_view header);
void readPage(ReadPass &pass, std::string_view page);
// Hands over the line after the last line feed, if any bytes follow it.
void readFinish(ReadPass &pass);
// Reads an open file as the finder does; false with errno set when a read fails.
bool readFile(ReadPass &pass, int fd, long fileSize);
void readBytes(ReadPass &pass, std::string_view file);

// The lines the finder hands to the parser, in order, for a file in memory.
std::vector<std::string> finderLines(std::string_view file);

// The finder's name of machine 0..9, in UTF-8.
const char *machineName(int machine);

// Whether the bytes are Shift-JIS (CP932), each character with one code.
bool isShiftJis(std::string_view bytes);

} // namespace tdread
