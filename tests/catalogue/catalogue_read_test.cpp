#include "catalogue/catalogue_read.h"

#include "catalogue/byte_ranges.h"
#include "model/catalogue_format.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string header = std::string(td::catalogueHeaderSize - 2, 'h') + "\r\n";

// Clean ASCII lines of 64 bytes each, CR LF included, filling bytes bytes.
std::string filler(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += std::string(62, 'x') + "\r\n";
    return out;
}

const std::string sjisBlock = [] { // 64 bytes of hiragana, clean Shift-JIS and no UTF-8
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += "\x82\xA0";
    return s;
}();

// The encoding of every file line, read with the shortcuts on or off.
std::vector<tdread::LineCode> lineCodes(const std::string &file, bool shortcuts) {
    std::vector<tdread::LineCode> codes;
    tdread::ReadPass pass;
    pass.context = &codes;
    pass.onStart = nullptr;
    pass.onLine = [](void *context, const tdread::FileLine &l) {
        static_cast<std::vector<tdread::LineCode> *>(context)->push_back(l.code);
    };
    pass.shortcuts = shortcuts;
    tdread::readBytes(pass, file);
    return codes;
}

// A line whose first part fills clean 64-byte blocks and whose rest, after a
// zero byte or on the next page, is valid UTF-8 on its own (C3 80): whether
// the line is UTF-8 is a judgement of all its bytes, shortcuts or not.
TEST(ReadingEncoding, JudgedOnTheWholeLine) {
    const long page = static_cast<long>(td::catalogueTextPage);
    const long start = td::catalogueHeaderSize;
    struct Case {
        const char *name;
        std::string file;
        long badByte; // file offset of the 0x80
        bool utf8;
    };
    const Case cases[] = {
        {"Shift-JIS, then a zero byte", header + sjisBlock + std::string(1, '\0') + "\xC3\x80\r\n",
         start + 64 + 2, false},
        {"Shift-JIS, then the next page",
         header + filler(static_cast<std::size_t>(page - 64)) + sjisBlock + "\xC3\x80\r\n",
         start + page + 1, false},
        {"ASCII, then the next page: UTF-8 after all",
         header + filler(static_cast<std::size_t>(page - 64)) + std::string(64, 'a') +
             "\xC3\x80\r\n",
         start + page + 1, true},
    };
    for (const Case &c : cases) {
        for (const bool shortcuts : {true, false}) {
            const std::vector<tdread::LineCode> codes = lineCodes(c.file, shortcuts);
            const tdread::LineCode &last = codes.back();
            const std::string what = std::string(c.name) + (shortcuts ? ", shortcuts" : ", walk");
            EXPECT_EQ(last.fault, tdread::CodeFault::badByte) << what;
            EXPECT_EQ(last.faultOffset, c.badByte) << what;
            EXPECT_EQ(last.utf8, c.utf8) << what;
        }
    }
}

// Each file line as the reading hands it over, in words.
std::string linesSaid(const std::string &file, bool fromFile) {
    std::ostringstream said;
    tdread::ReadPass pass;
    pass.context = &said;
    pass.onStart = [](void *context, std::string_view head, std::string_view firstPage) {
        *static_cast<std::ostringstream *>(context)
            << head.size() << " " << firstPage.size() << "\n";
    };
    pass.onLine = [](void *context, const tdread::FileLine &l) {
        auto &out = *static_cast<std::ostringstream *>(context);
        out << l.number << " " << l.start << " " << l.lineFeed << " " << l.pageZero << " "
            << l.hiddenBy << " " << static_cast<int>(l.code.fault) << "@" << l.code.faultOffset
            << "x" << l.code.faultCount << " "
            << (l.finder ? std::string(l.finder->text, l.finder->textLength) : "-") << "\n";
    };
    if (!fromFile) {
        tdread::readBytes(pass, file);
        return said.str();
    }
    std::FILE *f = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fflush(f);
    ::lseek(fileno(f), 0, SEEK_SET);
    EXPECT_TRUE(tdread::readFile(pass, fileno(f), static_cast<long>(file.size())));
    std::fclose(f);
    return said.str();
}

// A line whose last byte, a lead, ends a 64-byte block of the page: its
// line feed, which a trail cannot be, lies in the next block.
TEST(ReadingEncoding, ALeadEndingABlockAndItsLine) {
    for (const char *lead : {"\x8C", "\xE0", "\x83", "\x82", "\x81", "\x88"}) {
        const std::string file = header + std::string(63, 'x') + lead + "\n" + filler(64);
        for (const bool shortcuts : {true, false}) {
            const tdread::LineCode first = lineCodes(file, shortcuts).front();
            EXPECT_EQ(first.fault, tdread::CodeFault::leadAtEnd)
                << std::hex << +static_cast<unsigned char>(*lead)
                << (shortcuts ? ", shortcuts" : "");
            EXPECT_EQ(first.faultOffset, td::catalogueHeaderSize + 63);
        }
    }
}

// A file is read several pages at a time; what falls on the edge between
// two reads, or ends the file there, is read as page by page from memory.
TEST(ReadingAFile, SeveralPagesAtOnceAsOneByOne) {
    const std::size_t block = td::catalogueTextPage * tdread::readPages;
    const std::string upToEdge = filler(block - 64) + std::string(63, 'x'); // one byte short
    struct Case {
        const char *name;
        std::string file;
    };
    const Case cases[] = {
        {"a character across the edge", header + upToEdge + "\x82\xA0\r\n" + filler(64)},
        {"a code that is none across the edge", header + upToEdge + "\x85\x40\r\n"},
        {"a lead byte ending the read, then a line feed", header + upToEdge + "\x82\n"},
        {"a zero byte ending the read", header + upToEdge + std::string(1, '\0') + "\r\n"},
        {"a line feed ending the read", header + upToEdge.substr(2) + "\r\n" + filler(128)},
        {"a file ending with the read", header + filler(block)},
        {"a file ending with a page", header + filler(td::catalogueTextPage * 3)},
        {"a file ending inside a line", header + filler(block + 64) + "tail"},
        {"only the header", header},
    };
    for (const Case &c : cases) {
        const std::string read = linesSaid(c.file, true), paged = linesSaid(c.file, false);
        // The first line that differs, not the whole of both.
        const auto differs = std::mismatch(read.begin(), read.end(), paged.begin(), paged.end());
        const std::size_t line =
            read.rfind('\n', static_cast<std::size_t>(differs.first - read.begin())) + 1;
        EXPECT_TRUE(read == paged) << c.name << ":\n"
                                   << read.substr(line, 200) << "\nnot\n"
                                   << paged.substr(line, 200);
    }
}

// Every double-byte code is Shift-JIS to the reading exactly when iconv
// takes it to a character and back to itself: the code table, built a row
// at a time, says what iconv says of each code alone.
TEST(ReadingEncoding, EveryCodeAsIconvTakesIt) {
    iconv_t toUtf8 = iconv_open("UTF-8", "CP932"), toSjis = iconv_open("CP932", "UTF-8");
    ASSERT_NE(toUtf8, reinterpret_cast<iconv_t>(-1));
    ASSERT_NE(toSjis, reinterpret_cast<iconv_t>(-1));
    const auto roundTrip = [&](const std::string &code) {
        char utf8[8], back[8];
        char *in = const_cast<char *>(code.data()), *out = utf8;
        std::size_t inLeft = code.size(), outLeft = sizeof utf8;
        if (iconv(toUtf8, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
            return false;
        std::size_t middle = sizeof utf8 - outLeft, backLeft = sizeof back;
        in = utf8;
        out = back;
        return iconv(toSjis, &in, &middle, &out, &backLeft) != static_cast<std::size_t>(-1) &&
               std::string(back, out) == code;
    };
    int differ = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if ((lead >= 0xA0 && lead <= 0xDF) || trail == 0x7F) continue; // no lead, no trail
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            if (tdread::isShiftJis(code) != roundTrip(code) && ++differ <= 5)
                ADD_FAILURE() << std::hex << "code 0x" << lead << trail;
        }
    EXPECT_EQ(differ, 0);
    iconv_close(toUtf8);
    iconv_close(toSjis);
}

#if defined(__SSE2__)
// The compare of 16 bytes at once against a range says what the one by one
// compare says, for every range and every byte.
TEST(ByteRanges, SixteenAtOnceAsOneByOne) {
    int differ = 0;
    for (unsigned low = 0; low < 256; ++low)
        for (unsigned high = low; high < 256; ++high)
            for (unsigned first = 0; first < 256; first += 16) {
                unsigned char bytes[16];
                for (unsigned i = 0; i < 16; ++i)
                    bytes[i] = static_cast<unsigned char>(first + i);
                const tdread::ByteRange range[] = {
                    {static_cast<unsigned char>(low), static_cast<unsigned char>(high)}};
                const unsigned in = tdread::bitsOf(tdread::inRangesV(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)), range));
                for (unsigned i = 0; i < 16; ++i)
                    if ((in >> i & 1) != static_cast<unsigned>(tdread::inRanges(bytes[i], range)) &&
                        ++differ <= 5)
                        ADD_FAILURE() << "range " << low << ".." << high << ", byte " << first + i;
            }
    EXPECT_EQ(differ, 0);
}
#endif

} // namespace
