// The folded searches over a byte range at every block width: a match of
// each spelling planted at every place of ranges that end in every place of
// the blocks, with a zero byte before or after it, is found inside itself;
// one cut by the range's ends, or with another byte inside, is not. The
// filler is a byte no needle holds, so nothing else is a candidate.
#include "search/byte_search.h"
#include "search/folded_search.h"
#include "search/match.h"
#include "search/number_search.h"
#include "tests/support/block_widths.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using testsupport::sjis;

namespace {

using Find = std::function<const char *(const char *, const char *, bool)>;

// The planted spelling found inside itself, at every place, in ranges of
// every length up to 200 bytes: the first block, whole blocks one and two at
// a time, and a last block short of 64 or overlapping the one before.
void foundWhereverItLies(const Find &find, const std::string &spelling) {
    SCOPED_TRACE("spelling of " + std::to_string(spelling.size()) + " bytes");
    for (std::size_t length = spelling.size(); length <= 200; ++length) {
        for (std::size_t at = 0; at + spelling.size() <= length; ++at) {
            std::string text(length, '.');
            text.replace(at, spelling.size(), spelling);
            const char *from = text.data(), *to = from + length;
            const char *hit = find(from, to, false);
            ASSERT_TRUE(hit >= from + at && hit < from + at + spelling.size())
                << "at " << at << " of " << length << ": " << (hit ? hit - from : -1);
            // Cut by the range's end, or begun before its start: not there.
            ASSERT_EQ(find(from, from + at + spelling.size() - 1, false), nullptr)
                << "cut, at " << at << " of " << length;
            ASSERT_EQ(find(from + at + 1, to, false), nullptr) << "begun before, at " << at;
            // A zero byte before the match is found first; one after it is not.
            const std::size_t zero = (at * 7 + length) % (length + 1);
            if (zero < at) {
                text[zero] = '\0';
                ASSERT_EQ(find(from, to, true), from + zero) << "zero at " << zero;
                ASSERT_EQ(find(from, to, false), hit) << "zero at " << zero;
            } else if (zero >= at + spelling.size() && zero < length) {
                text[zero] = '\0';
                ASSERT_EQ(find(from, to, true), hit) << "zero at " << zero;
            }
        }
    }
}

void notFound(const Find &find, const std::string &text) {
    for (std::size_t at = 0; at <= 130; at += 13) {
        const std::string t = std::string(at, '.') + text + std::string(70, '.');
        ASSERT_EQ(find(t.data(), t.data() + t.size(), true), nullptr) << "at " << at;
    }
}

struct FoldedCase {
    const char *typed;                    // UTF-8, folded before it is looked for
    std::vector<const char *> spellings;  // UTF-8 in the text, each found
    std::vector<const char *> nonMatches; // UTF-8 in the text, none found
};

const FoldedCase foldedCases[] = {
    {"こい", {"こい", "コイ", "ｺｲ", "こイ"}, {"こ.い", "こ"}},
    {"がっ", {"ガッ", "ｶﾞｯ", "がッ"}, {"かっ", "が.っ"}},
    {"恋の", {"恋の", "恋ﾉ"}, {"恋", "戀の"}},
    {"ab", {"ab", "AB", "ａＢ"}, {"a.b"}},
    {"12", {"12", "１２"}, {"1-2", "21"}},
    {"が", {"が", "ｶﾞ"}, {"か", "ｶ"}},
    {"こいの", {"こいの", "ｺイﾉ"}, {"こい", "こいな"}},
    {"ーあ", {"ーあ", "ｰｱ"}, {"ー"}},
};

// A number folded with its hyphens left out, as box 8 compares it.
struct NumberCase {
    const char *digits;
    std::vector<const char *> spellings;  // UTF-8 numbers in the text, each found
    std::vector<const char *> nonMatches; // UTF-8, none found
};

const NumberCase numberCases[] = {
    {"123456",
     {"123456", "1234-56", "１２３４－５６", "1-2-3-4-5-6", "1－－23456", "１2３4５6", "12345-6",
      "12-3456"},
     {"12345", "12.3456", "1234-5", "123457", "1 23456"}},
    {"12", {"12", "1-2", "１－２", "1---2"}, {"1.2", "21", "1"}},
    {"7", {"7", "７"}, {"1"}},
    {"12345678", {"1234-5678", "12-34-56-78", "１２３４５６７８"}, {"1234-567", "1234-5679"}},
};

} // namespace

TEST(FoldedSearch, FindsEverySpellingWhereverItLies) {
    for (const FoldedCase &c : foldedCases) {
        SCOPED_TRACE(c.typed);
        const std::string typed = sjis(c.typed);
        std::string folded(td::foldedRoom(typed.size()), '\0');
        td::FoldedNeedle needle;
        td::makeFoldedNeedle(td::foldText(typed, folded.data()), needle);
        ASSERT_GT(needle.characters, 0);
        const Find find = [&](const char *from, const char *to, bool orZero) {
            return td::findFolded(from, to, needle, orZero);
        };
        testsupport::forEachBlockWidth([&] {
            for (const char *s : c.spellings)
                foundWhereverItLies(find, sjis(s));
            for (const char *s : c.nonMatches)
                notFound(find, sjis(s));
        });
    }
}

TEST(NumberSearch, FindsEverySpellingWhereverItLies) {
    for (const NumberCase &c : numberCases) {
        SCOPED_TRACE(c.digits);
        td::NumberNeedle needle;
        td::makeNumberNeedle(c.digits, needle);
        ASSERT_EQ(needle.digits, static_cast<int>(std::string(c.digits).size()));
        const Find find = [&](const char *from, const char *to, bool orZero) {
            return td::findNumber(from, to, needle, orZero);
        };
        testsupport::forEachBlockWidth([&] {
            for (const char *s : c.spellings)
                foundWhereverItLies(find, sjis(s));
            for (const char *s : c.nonMatches)
                notFound(find, sjis(s));
        });
    }
}

TEST(NumberSearch, OnlyDigitsMakeANeedle) {
    for (const char *number : {"", "12a", "１２", "12-3", "x"}) {
        td::NumberNeedle needle;
        td::makeNumberNeedle(number, needle);
        EXPECT_EQ(needle.digits, 0) << number;
    }
}
