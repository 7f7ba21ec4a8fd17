#include "catalogue/catalogue_read.h"

#include "model/catalogue_format.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
