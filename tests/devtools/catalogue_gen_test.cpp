/*
 * Checks generated song catalogues from the outside: each test builds one from a seed and a song
 * count, then examines its raw Shift-JIS bytes. Three of the tests cut the file into lines that
 * keep their CR, and two of those strip it and pass the line to the search parser, so generator
 * and parser are held to the same format. Strict rules are asserted line by line, while variety is
 * gathered in flags across the whole file and asserted after the loop.
 */
#include "devtools/catalogue_gen.h"

#include "platform/codeset.h"
#include "search/match.h"
#include "search/parser.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The catalogue's lines after the header, each without its CR LF.
std::vector<std::string> linesOf(const std::string &file) {
    std::vector<std::string> out;
    // The header is 138 bytes plus CR LF, so the first song starts at offset 140.
    std::size_t at = 140;
    for (std::size_t lf; (lf = file.find('\n', at)) != std::string::npos; at = lf + 1)
        out.push_back(file.substr(at, lf - at));
    // Each pass leaves `at` just past a line feed, so it equals the file size only if the file
    // ends with one.
    EXPECT_EQ(at, file.size()) << "bytes after the last line feed";
    return out;
}

bool contains(std::string_view field, std::string_view part) {
    return field.find(part) != std::string_view::npos;
}

} // namespace

TEST(CatalogueGenerator, SameSeedSameBytes) {
    const std::string a = catgen::generateCatalogue({.seed = 5, .songs = 2000});
    EXPECT_EQ(a, catgen::generateCatalogue({.seed = 5, .songs = 2000}));
    EXPECT_NE(a, catgen::generateCatalogue({.seed = 6, .songs = 2000}));
}

TEST(CatalogueGenerator, EveryLineIsAWellFormedSong) {
    const std::string file = catgen::generateCatalogue({.seed = 11, .songs = 5000});
    ASSERT_GE(file.size(), 140u);
    EXPECT_EQ(file.substr(138, 2), "\r\n");
    EXPECT_EQ(file.find('\0'), std::string::npos);
    EXPECT_NO_THROW(testsupport::utf8(file)) << "not valid Shift-JIS";
    const std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(lines.size(), 5000u);
    for (const std::string &l : lines) {
        SCOPED_TRACE(testsupport::utf8(l));
        // Must come before `back()`, which is undefined on an empty string.
        ASSERT_FALSE(l.empty());
        ASSERT_EQ(l.back(), '\r');
        ASSERT_LE(l.size() - 1, 255u);
        td::CatalogueLine r;
        td::parseCatalogueLine(l.substr(0, l.size() - 1).c_str(), r);
        const std::string_view artist = td::fieldText(r.artist);
        ASSERT_GE(artist.size(), 2u);
        EXPECT_EQ(artist.front(), '"');
        EXPECT_EQ(artist.back(), '"');
        // Only the opening quote is required here, since a title may be cut before its closing
        // one.
        EXPECT_EQ(r.title[0], '"');
        for (const auto &n : r.numbers)
            for (char c : td::fieldText(n))
                EXPECT_TRUE((c >= '0' && c <= '9') || c == '-') << c;
    }
}

TEST(CatalogueGenerator, SmallCatalogueShowsEveryFeature) {
    const std::string file = catgen::generateCatalogue({.seed = 1, .songs = 300});
    const std::string so = testsupport::sjis("ソ");
    bool innerComma = false, innerQuote = false, cutTitle = false, trail5C = false,
         halfWidth = false, memoCommaQuote = false, allTen = false, noNumber = false,
         sameTitleNext = false, otherColumns = false, ascii = false;
    std::string previousTitle;
    for (const std::string &l : linesOf(file)) {
        td::CatalogueLine r;
        td::parseCatalogueLine(l.substr(0, l.size() - 1).c_str(), r);
        const std::string_view title = td::fieldText(r.title);
        // Needs a title of at least one byte, as `substr(1, ...)` throws on an empty one. A cut
        // title loses its last text byte here too.
        const std::string_view inner = title.substr(1, title.size() - 2);
        innerComma |= contains(inner, ",");
        innerQuote |= contains(inner, "\"");
        cutTitle |= title.back() != '"';
        for (std::size_t i = 0; i + 1 < title.size(); ++i) {
            const auto c = static_cast<unsigned char>(title[i]);
            // Stepping over the trail byte keeps it from being read as a character of its own. ソ
            // is 83 5C: 83 is the lead, and 5C is the backslash looked for. The loop bound keeps
            // `++i` inside the title.
            if (platform::isSjisLead(c)) trail5C |= title[++i] == '\\';
            halfWidth |= c >= 0xA1 && c <= 0xDF;
        }
        ascii |= title.size() > 2 && title[1] >= 'A' && title[1] <= 'Z';
        const std::string_view memo = td::fieldText(r.memo);
        memoCommaQuote |= contains(memo, ",") && contains(memo, "\"");
        int numbers = 0;
        for (const auto &n : r.numbers)
            numbers += n[0] != 0;
        allTen |= numbers == 10;
        noNumber |= numbers == 0;
        sameTitleNext |= title == previousTitle;
        previousTitle = title;
        otherColumns |= td::fieldText(r.column7) != "\"\"";
    }
    EXPECT_TRUE(innerComma);
    EXPECT_TRUE(innerQuote);
    EXPECT_TRUE(cutTitle);
    EXPECT_TRUE(trail5C);
    EXPECT_TRUE(halfWidth);
    EXPECT_TRUE(ascii);
    EXPECT_TRUE(memoCommaQuote);
    EXPECT_TRUE(allTen);
    EXPECT_TRUE(noNumber);
    EXPECT_TRUE(sameTitleNext);
    EXPECT_TRUE(otherColumns);
}

TEST(CatalogueGenerator, OddLinesWhenAskedFor) {
    const std::string file =
        catgen::generateCatalogue({.seed = 3, .songs = 2000, .oddLinesPerThousand = 100});
    bool overLong = false, empty = false, bareLineFeed = false;
    for (const std::string &l : linesOf(file)) {
        // An ordinary line has at most 255 bytes plus its CR, so 256 still passes as normal and
        // 257 does not.
        overLong |= l.size() > 256;
        // A bare LF leaves an empty string, and CR LF alone leaves "\r".
        empty |= l.empty() || l == "\r";
        bareLineFeed |= !l.empty() && l.back() != '\r';
    }
    EXPECT_TRUE(overLong);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(bareLineFeed);
    EXPECT_EQ(linesOf(catgen::generateCatalogue({.seed = 3, .songs = 2000})).size(), 2000u);
}
