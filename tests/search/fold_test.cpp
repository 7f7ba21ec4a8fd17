// The folded rule, case by case: each fold, each character that does not
// fold, the anchors, the character boundary, song numbers; each case through
// a folded scan (under every width of blocks), a narrowing, and the plain
// scan, which keeps matching byte for byte.
#include "model/criteria.h"
#include "search/byte_search.h"
#include "search/filter.h"
#include "tests/support/block_widths.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace searchtest;
using testsupport::sjis;

namespace {

// One row drives all three tests through Fold. The texts are written in UTF-8 and turned into
// Shift-JIS before use. The folded scan and the narrowing share the flag as their expected answer,
// while the plain scan works out its own from the bytes.
struct FoldCase {
    const char *what;
    int box;            // the criterion's box, 1..8
    const char *typed;  // UTF-8
    const char *column; // UTF-8; for box 8 the DAM number
    bool folded;        // whether the folded rule finds it
};

// Two rows depend on Shift-JIS bytes. ビ is 83 72, and 72 is also the letter r, so R with its case
// folded must not match there. む is 82 DE, the first byte of が (82 AA) followed by the last of
// half-width ｶﾞ (B6 DE), so the bytes of two forms must not be mixed.
const FoldCase foldCases[] = {
    {"hiragana finds katakana", 2, "こい", "\"コイノウタ\"", true},
    {"katakana finds hiragana", 2, "コイ", "\"こいのうた\"", true},
    {"iteration marks", 1, "いすゞ", "\"イスヾ\"", true},
    {"half-width katakana", 3, "こい", "\"ｺｲﾉｳﾀ\"", true},
    {"half-width typed", 2, "ｺｲ", "\"コイ\"", true},
    {"voiced mark joins", 3, "ガッコウ", "\"ｶﾞｯｺｳ\"", true},
    {"semi-voiced mark joins", 6, "パン", "\"ﾊﾟﾝ\"", true},
    {"vu", 6, "ヴィ", "\"ｳﾞｨ\"", true},
    {"half-width marks", 3, "ー・「」、。", "\"ｰ･｢｣､｡\"", true},
    {"full-width letters", 1, "love", "\"ＬＯＶＥ　ＳＯＮＧ\"", true},
    {"ideographic space", 1, "love song", "\"ＬＯＶＥ　ＳＯＮＧ\"", true},
    {"full-width typed", 4, "ＡＢＣ１２３！", "\"abc123!\"", true},
    {"Latin case", 4, "Love", "\"LOVE\"", true},
    {"memo", 7, "live", "ＬＩＶＥ版", true},
    {"small kana stay", 2, "ツ", "\"ッ\"", false},
    {"voiced kana stay", 2, "カ", "\"ガ\"", false},
    {"a half-width kana before its mark is the voiced kana", 3, "カ", "\"ｶﾞ\"", false},
    {"circled digits stay", 1, "1", "\"①\"", false},
    {"Greek case stays", 1, "α", "\"Α\"", false},
    {"kanji stay", 1, "恋", "\"戀\"", false},
    {"other symbols stay", 1, "*", "\"※\"", false},
    {"quote anchors the start", 2, "\"こい", "\"コイノウタ\"", true},
    {"not at the start", 2, "\"のうた", "\"コイノウタ\"", false},
    {"quote anchors the end", 3, "うた\"", "\"ｺｲﾉｳﾀ\"", true},
    {"the memo has no quotes", 7, "\"live", "ＬＩＶＥ版", false},
    {"no match inside a character", 1, "R", "\"ビ\"", false},
    {"a first byte and another form's last are no form", 2, "ガ", "\"む\"", false},
    {"number without hyphens", 8, "123456", "1234-56", true},
    {"full-width number", 8, "１２３４－５６", "1234-56", true},
    {"hyphens in the criterion", 8, "12-3456", "123456", true},
    {"a number is equal, not a part", 8, "12345", "1234-56", false},
};

class Fold : public SearchFixture, public ::testing::WithParamInterface<FoldCase> {
  protected:
    // Leaves everything ready except the search itself, which each test runs under its own rule.
    void loadSong(const FoldCase &c) {
        Song s;
        const std::string column = sjis(c.column);
        // Indexed by box number, so slot 0 is a null filler that no row may use. Box 8 has no slot
        // and is handled apart.
        std::string *fields[] = {nullptr,   &s.title,          &s.titleReading1,  &s.titleReading2,
                                 &s.artist, &s.artistReading1, &s.artistReading2, &s.memo};
        if (c.box == 8) {
            s.numbers[1] = column;
        } else {
            *fields[c.box] = column;
            // Only machine 1 is chosen below, so the song needs a number there for its text column
            // alone to decide the result.
            s.numbers[1] = "100";
        }
        // The same filler song stands before and after the case's song. No row's typed text
        // matches its title or number, so a count of 1 can only be the case's song.
        std::string t = line(Song{.title = "\"#\"", .numbers = {"", "1"}});
        load(t + line(s) + t);
        clearTables();
        choose({1}); // DAM
        setCriterion(c.box, sjis(c.typed));
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, Fold, ::testing::ValuesIn(foldCases),
                         [](const ::testing::TestParamInfo<FoldCase> &p) {
                             std::string name;
                             // The cast matters because isalnum is undefined for negative char
                             // values. Punctuation becomes an underscore, so "half-width typed"
                             // gives half_width_typed, and rows must still differ after that.
                             for (const char *q = p.param.what; *q; ++q)
                                 name += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
                             return name;
                         });

TEST_P(Fold, FoldedScanFindsWhatTheRuleSays) {
    const FoldCase &c = GetParam();
    loadSong(c);
    testsupport::forEachBlockWidth([&] {
        // The search must return 1 even for rows that expect no match, so a count of 0 below is an
        // answer and not a failed search.
        ASSERT_EQ(search(td::MatchRule::folded), 1);
        EXPECT_EQ(td::resultTable.resultCount, c.folded ? 1 : 0);
    });
}

TEST_P(Fold, NarrowingKeepsWhatAFoldedScanFinds) {
    const FoldCase &c = GetParam();
    loadSong(c);
    // Every song scanned, then the criterion added and the rows narrowed.
    const std::string typed = td::criterion(c.box).text;
    // The typed text, already in Shift-JIS, was copied out first because this call replaces it.
    setCriterion(c.box, "");
    ASSERT_EQ(search(td::MatchRule::folded), 1);
    // The two fillers and the case's song: narrowing must start from all three.
    ASSERT_EQ(td::resultTable.resultCount, 3);
    setCriterion(c.box, typed);
    td::filterResults(td::MatchRule::folded);
    EXPECT_EQ(td::resultTable.resultCount, c.folded ? 1 : 0);
}

TEST_P(Fold, PlainScanMatchesByteForByte) {
    const FoldCase &c = GetParam();
    loadSong(c);
    const std::string typed = sjis(c.typed), column = sjis(c.column);
    ASSERT_EQ(search(), 1);
    // The number box needs equality, the others a substring. Typed 123456 against 1234-56 is
    // unequal here, so 0 is expected where the folded rule finds 1.
    const bool same = c.box == 8 ? typed == column : column.find(typed) != std::string::npos;
    EXPECT_EQ(td::resultTable.resultCount, same ? 1 : 0);
}
