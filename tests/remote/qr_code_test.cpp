// The QR code drawn for the terminal: a reader finds it only with a quiet
// zone of four light modules on every side.
#include "remote/qr_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The code's lines as cells, the colour escapes taken out: each cell is
// " ", "\u2580" (top dark), "\u2584" (bottom dark) or "\u2588" (both).
std::vector<std::vector<std::string>> cells(const std::string &drawn) {
    std::vector<std::vector<std::string>> lines(1);
    for (std::size_t i = 0; i < drawn.size();) {
        if (drawn[i] == '\x1b') {
            i = drawn.find('m', i) + 1;
        } else if (drawn[i] == '\n') {
            lines.emplace_back();
            ++i;
        } else if (drawn[i] == ' ') {
            lines.back().emplace_back(" ");
            ++i;
        } else {
            lines.back().push_back(drawn.substr(i, 3)); // a half or full block: 3 bytes of UTF-8
            i += 3;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(QrCode, FourLightModulesOnEverySide) {
    for (const std::string &address :
         {std::string("http://127.0.0.1:8398/?key=0123456789abcdef0123456789abcdef"),
          "http://[::1]:1/?key=" + std::string(200, 'f')}) {
        const auto lines = cells(remote::qrCodeText(address));
        ASSERT_GT(lines.size(), 4U) << address;
        const std::size_t width = lines[0].size();
        // Two module rows a line: the first two lines are the top's four rows.
        for (std::size_t line = 0; line < 2; ++line)
            for (const std::string &cell : lines[line])
                EXPECT_EQ(cell, " ") << address << " line " << line;
        // The finder pattern's corner is the first dark module, after four light columns.
        EXPECT_EQ(lines[2][4], "\u2588") << address;
        const std::size_t codeWidth = width - 8; // odd, as every QR code's
        for (std::size_t line = 0; line < lines.size(); ++line) {
            ASSERT_EQ(lines[line].size(), width) << address << " line " << line;
            for (std::size_t column :
                 {0UL, 1UL, 2UL, 3UL, width - 4, width - 3, width - 2, width - 1})
                EXPECT_EQ(lines[line][column], " ")
                    << address << " line " << line << " column " << column;
        }
        // Below: the code's last row above a light half, then two light lines.
        const std::size_t last = (codeWidth + 3) / 2;
        ASSERT_EQ(lines.size(), last + 3) << address;
        for (const std::string &cell : lines[last])
            EXPECT_TRUE(cell == " " || cell == "\u2580") << address;
        for (std::size_t line = last + 1; line < lines.size(); ++line)
            for (const std::string &cell : lines[line])
                EXPECT_EQ(cell, " ") << address << " line " << line;
    }
}

} // namespace
