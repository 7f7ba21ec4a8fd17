// The committed sample catalogue: a file the checker passes, with every format
// feature in it, and searches on it that show what each key of the finder does.
#include "catalogue/catalogue_check.h"
#include "catalogue/catalogue_read.h"
#include "platform/codeset.h"
#include "search/parser.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using searchtest::choose;
using searchtest::setCriterion;
using testsupport::sjis;

// The file is read in binary mode so that line ends and Shift-JIS bytes arrive unchanged. If it
// can't be opened the result is an empty string, not an error; the size check in the first test
// turns that into a clear failure.
std::string sampleBytes() {
    std::ifstream in(TUNEDECK_SOURCE_DIR "/examples/tunedeck.csv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Sample, PassesTheCheckerAndIsShiftJisThroughout) {
    const std::string file = sampleBytes();
    // SampleSearch cuts the first 140 bytes off with substr, which throws when the string is
    // shorter than that. The assertion ends the test here, so a missing file gives one failure
    // instead of several.
    ASSERT_GT(file.size(), 140u);
    EXPECT_TRUE(tdread::isShiftJis(file));
    // Every finding becomes a failure of its own, so one run lists them all; a file with no
    // findings never enters the loop body.
    for (const tdcheck::Finding &f : tdcheck::checkCatalogue(file, "tunedeck.csv"))
        ADD_FAILURE() << "line " << f.line << ": " << f.reason;
    // Every character has a CP932 form: converting there and back gives the same bytes.
    EXPECT_EQ(sjis(testsupport::utf8(file)), file);
}

TEST(Sample, HoldsEveryFormatFeature) {
    const std::string file = sampleBytes();
    std::vector<std::string> raw;
    std::vector<td::CatalogueLine> parsed;
    for (const std::string &l : tdread::finderLines(file)) {
        raw.push_back(l);
        parsed.emplace_back();
        td::parseCatalogueLine(l.c_str(), parsed.back());
    }
    ASSERT_GE(parsed.size(), 200u);

    // The parsed columns keep their surrounding quotes, so these are cut off before looking for a
    // quote inside a title: "A" in quotes becomes A. Anything shorter than two bytes is returned
    // as it is, because size() - 2 would wrap around.
    auto inner = [](const char *column) {
        std::string s = column;
        return s.size() >= 2 ? s.substr(1, s.size() - 2) : s;
    };
    // Bit m is set when the line has a number for machine m. Numbers for machines 0 and 1 alone
    // give 3, and all ten give 0x3FF.
    auto numberMask = [](const td::CatalogueLine &l) {
        unsigned mask = 0;
        for (int m = 0; m < td::machineCount; ++m)
            if (l.numbers[m][0]) mask |= 1u << m;
        return mask;
    };
    std::set<unsigned> masks;
    for (const td::CatalogueLine &l : parsed)
        masks.insert(numberMask(l));

    // The test takes an index and not a line, so that a feature can also look at the neighbouring
    // line, as the last one does.
    struct Feature {
        const char *what;
        std::function<bool(std::size_t)> holds;
    };
    const Feature features[] = {
        {"a comma inside a title",
         [&](std::size_t i) { return inner(parsed[i].title).find(',') != std::string::npos; }},
        {"a double quote inside a title",
         [&](std::size_t i) { return inner(parsed[i].title).find('"') != std::string::npos; }},
        {"an empty text column",
         [&](std::size_t i) { return std::string(parsed[i].column7) == "\"\""; }},
        {"a filled seventh column",
         [&](std::size_t i) { return std::string(parsed[i].column7) != "\"\""; }},
        {"a title that fills its field",
         [&](std::size_t i) { return std::string(parsed[i].title).size() >= 38; }},
        {"a memo with a comma",
         [&](std::size_t i) { return std::string(parsed[i].memo).find(',') != std::string::npos; }},
        {"a katakana reading",
         [&](std::size_t i) {
             return std::string(parsed[i].titleReading1).find(sjis("ノ")) != std::string::npos;
         }},
        {"a half-width reading",
         [&](std::size_t i) {
             return std::string(parsed[i].titleReading2).find(sjis("ﾉ")) != std::string::npos;
         }},
        {"a song on all ten machines",
         [&](std::size_t i) { return numberMask(parsed[i]) == 0x3FF; }},
        {"a song on one machine only",
         [&](std::size_t i) {
             unsigned m = numberMask(parsed[i]);
             // m & (m - 1) removes the lowest set bit, so it is zero only when at most one bit was
             // set: 4 & 3 is 0, but 6 & 5 is 4. The first operand rules out a song with no number
             // at all.
             return m && !(m & (m - 1));
         }},
        {"a song on 孫悟空", [&](std::size_t i) { return parsed[i].numbers[9][0] != 0; }},
        {"a song on no system", [&](std::size_t i) { return numberMask(parsed[i]) == 0; }},
        {"a DAM number with its chapter",
         [&](std::size_t i) { return std::strchr(parsed[i].numbers[1], '-') != nullptr; }},
        {"a title with a second byte 0x5C",
         [&](std::size_t i) {
             const std::string t = parsed[i].title;
             // Writing the bound as k + 1 < size keeps t[k + 1] inside the string and also holds
             // for an empty title, where size() - 1 would wrap around.
             for (std::size_t k = 0; k + 1 < t.size(); ++k)
                 if (platform::isSjisLead(static_cast<unsigned char>(t[k]))) {
                     if (t[k + 1] == '\\') return true;
                     // Steps over the second byte of the pair. Without this a second byte that is
                     // also in the lead range would be taken for the start of a character, and a
                     // plain backslash after it would count.
                     ++k;
                 }
             return false;
         }},
        {"the same title on the next line",
         [&](std::size_t i) {
             return i > 0 && std::string(parsed[i].title) == parsed[i - 1].title;
         }},
    };
    // The scan stops at the first line that has the feature. A missing one is reported by name and
    // the others are still tried.
    for (const Feature &f : features) {
        bool found = false;
        for (std::size_t i = 0; i < parsed.size() && !found; ++i)
            found = f.holds(i);
        EXPECT_TRUE(found) << f.what;
    }
    EXPECT_GE(masks.size(), 20u) << "numbers on different sets of machines";
}

class SampleSearch : public searchtest::SearchFixture {
  protected:
    void SetUp() override {
        SearchFixture::SetUp();
        // The base set-up runs first, then the catalogue is loaded without its first 140 bytes.
        // This happens anew for each test of the fixture.
        load(sampleBytes().substr(140));
    }
    // Counts rows by the first character of their order mark, a digit from 0. The mark is not the
    // number given to choose: the last test chooses 1 and 2 and expects marks 0 and 1.
    int rowsOn(int machineMark) {
        int n = 0;
        for (int r = 0; r < td::resultTable.resultCount; ++r)
            n += td::resultTable.rows[r].orderMark[0] == '0' + machineMark;
        return n;
    }
};

TEST_F(SampleSearch, ShowsSomethingForEveryKey) {
    struct Case {
        const char *what;
        std::vector<int> machines;
        int criterion;
        const char *text; // UTF-8
        int complete;     // what the search returns: 0 when it hit its limit
        int fewest;       // rows at least, when complete
        int most;
    };
    const Case cases[] = {
        {"a title word: more than one page", {1}, 1, "恋", 1, 16, 99},
        {"the same word as a prefix finds fewer", {1}, 1, "\"恋", 1, 10, 28},
        {"a word in too many titles", {1}, 1, "の", 0, 0, 0},
        {"an artist with many songs", {1, 2}, 4, "渚アオイ", 1, 16, 99},
        {"an artist reading", {1}, 5, "ツキシマ", 1, 5, 99},
        {"a half-width reading", {1}, 3, "ｺｲﾉ", 1, 16, 99},
        {"a memo word", {1, 2, 9}, 7, "デュエット", 1, 4, 99},
        {"孫悟空, whose demonstration sender says it is not supported", {9}, 1, "恋", 1, 1, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole loop, so the tables have to be emptied here or one case
        // would search with the machines and text of the case before.
        searchtest::clearTables();
        for (int m : c.machines)
            choose({m});
        setCriterion(c.criterion, sjis(c.text));
        const int complete = search();
        EXPECT_EQ(complete, c.complete);
        // A search that hit its limit has no row count to compare, so the bounds of such a case
        // are never read and stand at 0.
        if (complete != 1) continue;
        EXPECT_GE(td::resultTable.resultCount, c.fewest);
        EXPECT_LE(td::resultTable.resultCount, c.most);
    }
}

TEST_F(SampleSearch, SeveralMachinesGiveSeveralRowsOfOneSong) {
    searchtest::clearTables();
    choose({1, 2});
    setCriterion(1, sjis("\"恋"));
    // Has to be fatal, because rows[0] is read further down and means nothing unless the search
    // succeeded.
    ASSERT_EQ(search(), 1);
    EXPECT_GT(rowsOn(0), 0);
    EXPECT_GT(rowsOn(1), 0);
    // The number of a row, typed into box 8, finds that row again.
    const std::string number = td::resultTable.rows[0].numbers[1];
    ASSERT_FALSE(number.empty());
    // The number was copied into a string above because this call empties the table it came from.
    // Index 1 was read there to match machine 1, the only one chosen for the second search.
    searchtest::clearTables();
    choose({1});
    setCriterion(8, number);
    ASSERT_EQ(search(), 1);
    EXPECT_GE(td::resultTable.resultCount, 1);
}

} // namespace
