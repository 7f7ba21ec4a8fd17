/*
 * Builds small catalogues as text, loads them into pages, runs the search and checks the rows it
 * lists. The cases cover lines cut by page boundaries, zero bytes, empty and overlong lines, the
 * row limit, the choice of machines and the match of each criterion. Data runs from Song through
 * line() and load() into the pages, and search() fills the global result table that the helpers
 * read back. The machines and criteria are global too and have to be set before the search.
 */
#include "search/scanner.h"

#include "model/texts.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/run_program.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace searchtest;
using testsupport::sjis;

namespace {

// Goes by the result count, so a row too many or too few shows up as a list of a different length.
std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (int i = 0; i < td::resultTable.resultCount; ++i)
        out.push_back(text(td::resultTable.rows[i].title));
    return out;
}

void expectSentinelAt(int row) {
    // Keeps a negative row from being used as an index. A failed assertion here leaves only this
    // helper, and the calling test goes on.
    ASSERT_GE(row, 0);
    EXPECT_EQ(text(td::resultTable.rows[row].title), td::texts::sentinelTitle);
}

// Every structural case runs twice: with no criterion, so that every line is
// parsed, and with a criterion that only the wanted lines hold, so that the
// scan looks for it and parses only the lines that hold it.
class Scanner : public SearchFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        SearchFixture::SetUp();
        choose({1}); // DAM
        // wanted() puts mk into the memo by default, so its lines are listed in both runs. A test
        // that passes its own memo has to include mk as well.
        if (GetParam()) setCriterion(7, "mk");
    }
    // A line the search lists for DAM.
    static std::string wanted(const std::string &name, const std::string &memo = "mk") {
        Song s{.title = "\"" + name + "\""};
        // Slot 1 belongs to DAM, the only machine the fixture chooses. Without a number there the
        // line would give no row.
        s.numbers[1] = "100";
        s.memo = memo;
        return line(s);
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Search, Scanner, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? "ByCandidates" : "EveryLine";
                         });

// Moves one line across the page boundary a byte at a time. The title must appear exactly once: a
// line lost at the cut or listed from both pages would change the list of three.
TEST_P(Scanner, LineCutByThePageBoundaryIsMatchedOnceWhole) {
    const std::string cut = wanted("Across", "mk memo to the end");
    // The page boundary falls before the line, inside it at every byte
    // (between its CR and LF too), and just after its LF.
    for (std::size_t inFirstPage = 0; inFirstPage <= cut.size(); ++inFirstPage) {
        SCOPED_TRACE(inFirstPage);
        std::string t = wanted("First");
        // Padding up to this point leaves room for exactly inFirstPage bytes of the line in the
        // first page; the rest goes into the second. At 0 the whole line is in the second page.
        fillTo(t, page - inFirstPage);
        t += cut + wanted("Next");
        load(t);
        ASSERT_EQ(search(), 1);
        EXPECT_EQ(titles(), (std::vector<std::string>{"\"First\"", "\"Across\"", "\"Next\""}));
        // The memo is the last part of the line, so its full text shows that the end was joined on
        // as well.
        EXPECT_EQ(text(td::resultTable.rows[1].memo), "mk memo to the end");
        EXPECT_EQ(text(td::resultTable.rows[1].numbers[1]), "100");
        expectSentinelAt(3);
    }
}

// Folded, a match's forms may lie on both sides of the page boundary, the
// cut falling after any byte of them.
class FoldedScanner : public SearchFixture {};

TEST_F(FoldedScanner, LineCutByThePageBoundaryIsFoundWhereverTheCutFalls) {
    Song other{.title = "\"#\""};
    other.numbers[1] = "1";
    // The typed こいのう matches コイノウ in the middle of this title, so as the boundary moves it also
    // falls before, inside and after the match itself.
    Song cut{.title = "\"" + sjis("ウタ　コイノウタ") + "\""};
    cut.numbers[1] = "100";
    const std::string cutLine = line(cut);
    for (std::size_t inFirstPage = 0; inFirstPage <= cutLine.size(); ++inFirstPage) {
        SCOPED_TRACE(inFirstPage);
        std::string t = line(other);
        fillTo(t, page - inFirstPage);
        load(t + cutLine + line(other));
        // Clears the rows of the previous round, then sets the choice and the criterion anew
        // before each search.
        clearTables();
        testsupport::choose({1}); // DAM
        setCriterion(1, sjis("こいのう"));
        ASSERT_EQ(search(td::MatchRule::folded), 1);
        EXPECT_EQ(titles(), std::vector<std::string>{"\"" + sjis("ウタ　コイノウタ") + "\""});
    }
}

// A zero byte ends the text of its page, and the unfinished line before it is carried over to the
// next page. The first page therefore ends with "Jo, and Hidden, which lies behind the zero, must
// never be listed.
TEST_P(Scanner, ZeroByteEndsThePageText) {
    std::string t = wanted("Before");
    t += "\"Jo";
    t += '\0';
    t += wanted("Hidden");
    fillTo(t, page);
    const std::string joined = wanted("Join");
    // Leaves out the first three bytes, the quote, J and o, because the first page already
    // supplied them. The two parts together make one whole line titled Join.
    t += joined.substr(3) + wanted("After");
    load(t);
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"\"Before\"", "\"Join\"", "\"After\""}));
}

TEST_P(Scanner, BytesAfterTheLastLineFeedAreNeverMatched) {
    std::string tail = wanted("Tail");
    // Takes off the CR and LF, so the line is complete but for its end and must still not be
    // listed.
    tail.resize(tail.size() - 2);
    // Puts the unfinished line right after the kept one, then across the end of the first page,
    // then across the end of the second.
    for (std::size_t offset : {std::size_t{0}, page - 10, 2 * page - 5}) {
        SCOPED_TRACE(offset);
        std::string t = wanted("Kept");
        // Offset 0 lies inside the text already there, so the text is then filled only to its own
        // length and stays as it is.
        fillTo(t, offset < t.size() ? t.size() : offset);
        load(t + tail);
        ASSERT_EQ(search(), 1);
        EXPECT_EQ(titles(), std::vector<std::string>{"\"Kept\""});
        expectSentinelAt(1);
    }
}

TEST_P(Scanner, EmptyCatalogue) {
    for (const std::string &file :
         {std::string(), std::string("\r\n"), std::string("no line feed")}) {
        SCOPED_TRACE(file);
        // Spoils the first title, so the sentinel expected below must have been written by this
        // search and cannot be left over from an earlier one.
        td::resultTable.rows[0].title[0] = 'x';
        load(file);
        ASSERT_EQ(search(), 1);
        EXPECT_EQ(td::resultTable.resultCount, 0);
        expectSentinelAt(0);
    }
    // Shorter than the header: nothing reaches the pages.
    testsupport::writeFile("tunedeck.csv", "short");
    std::int16_t last = -1;
    // Calls the loader and the search directly, so the handle belongs to this test, which has to
    // release the pages itself at the end.
    const std::uint16_t h = td::loadCatalogue(last);
    EXPECT_EQ(td::searchCatalogue(h, last), 1);
    EXPECT_EQ(td::resultTable.resultCount, 0);
    td::releasePages(h);
}

// The text ends exactly at the end of the second page. The last page, number 2 counting from 0, is
// then empty, and the search must get through it without losing the final line or adding one.
TEST_P(Scanner, TextOfWholePagesLeavesTheLastPageEmpty) {
    std::string t = wanted("One");
    fillTo(t, page - 40);
    t += wanted("Two");
    // Leaves just enough room for Three, so its line feed is the last byte of the second page.
    fillTo(t, 2 * page - wanted("Three").size());
    t += wanted("Three");
    ASSERT_EQ(t.size(), 2 * page);
    load(t);
    ASSERT_EQ(lastPage, 2);
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"\"One\"", "\"Two\"", "\"Three\""}));
}

TEST_P(Scanner, EmptyLinesAreSkipped) {
    std::string t = "\n\r\n\n" + wanted("A") + "\n\n" + wanted("B");
    fillTo(t, page);
    t += "\n" + wanted("C"); // a page that starts with a bare line feed
    // Stops one byte short, so of the CR and LF added next the CR is the last byte of the second
    // page and the LF the first byte of the third.
    fillTo(t, 2 * page - 1);
    t += "\r\n" + wanted("D"); // one whose line feed follows a lone carried CR
    load(t);
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"\"A\"", "\"B\"", "\"C\"", "\"D\""}));
}

TEST_P(Scanner, LinesOverTheLineBufferAreCutTo255Bytes) {
    // 405 bytes of memo. The criterion stands at its very start, so it survives the cut to 255
    // bytes.
    const std::string longMemo = "mk" + std::string(400, 'm') + "end";
    // Complete within its first 255 bytes: listed, memo cut.
    const std::string longButWhole = wanted("Long", longMemo);
    // Its numbers lie beyond byte 255: cut before them, it yields nothing.
    Song farNumbers{.title = "\"" + std::string(36, 'a') + "\""};
    // Eight columns of 36 letters, two quotes and a comma take 8 * 39 = 312 bytes, so byte 255
    // falls in the seventh column and the cut line has no numbers.
    for (std::string *s : {&farNumbers.titleReading1, &farNumbers.titleReading2, &farNumbers.artist,
                           &farNumbers.artistReading1, &farNumbers.artistReading2,
                           &farNumbers.column7, &farNumbers.column8})
        *s = "\"" + std::string(36, 'b') + "\"";
    farNumbers.numbers[1] = "1";
    farNumbers.memo = "mk";
    // Holds the criterion only after its first 255 bytes.
    const std::string lateMark = wanted("Late", std::string(300, 'x') + "mk");

    std::string t = longButWhole + line(farNumbers) + lateMark + wanted("Next1");
    fillTo(t, page - 600); // the next long line's tail outgrows the carry buffer
    t += wanted("Span", std::string("mk") + std::string(1000, 's')) + wanted("Next2");
    load(t);
    ASSERT_EQ(search(), 1);
    // Late differs between the two runs. Without a criterion its columns and numbers fit into the
    // first 255 bytes and it is listed; with one, its mk comes after 300 other memo bytes, beyond
    // the cut, and must not count.
    if (GetParam()) {
        EXPECT_EQ(titles(),
                  (std::vector<std::string>{"\"Long\"", "\"Next1\"", "\"Span\"", "\"Next2\""}));
    } else {
        EXPECT_EQ(titles(), (std::vector<std::string>{"\"Long\"", "\"Late\"", "\"Next1\"",
                                                      "\"Span\"", "\"Next2\""}));
    }
    EXPECT_EQ(text(td::resultTable.rows[0].memo), longMemo.substr(0, 63));
}

// Short has too few columns, and Open has a text column that swallows the numbers and the memo
// behind it. Neither may give a row, even when no criterion is set, and neither may disturb the
// line that follows.
TEST_P(Scanner, LinesEndingBeforeTheirNumbersYieldNothing) {
    std::string t = "\"Short\",\"\",1\r\n";
    t += R"("Open","","","","","","","never closed,100,100,100,100,100,100,100,100,100,100,mk)"
         "\r\n";
    t += wanted("Good");
    load(t);
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(titles(), std::vector<std::string>{"\"Good\""});
}

// The search stops once at least 100 rows are listed, and it checks this only between lines. Nine
// lines of ten and nine of one make 99 rows, so one more line of ten is still taken whole and the
// count reaches 109. A result of 0 means stopped by the limit, 1 means the catalogue was read to
// its end.
TEST_P(Scanner, LimitIsTestedAfterEachWholeLine) {
    struct Case {
        int linesOfTen, linesOfOne;
        int result, count;
    } cases[] = {
        {9, 9, 0, 109}, // 99 rows, then a line of ten
        {10, 0, 0, 100},
        {9, 9, 1, 99}, // the line of ten left out below
        {0, 0, 1, 0},
    };
    // Drops the fixture's choice of DAM alone before all ten machines are chosen.
    td::machineTable = {};
    choose({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case &k = cases[c];
        SCOPED_TRACE(c);
        Song ten{.title = "\"ten\"", .memo = "mk"};
        // A number in every slot makes this line give ten rows, one for each chosen machine.
        for (auto &n : ten.numbers)
            n = "7";
        Song one{.title = "\"one\"", .memo = "mk"};
        one.numbers[0] = "1";
        std::string t;
        for (int i = 0; i < k.linesOfTen; ++i)
            t += line(ten);
        for (int i = 0; i < k.linesOfOne; ++i)
            t += line(one);
        if (k.count == 109) t += line(ten);
        t += line(ten) + line(ten); // never reached when the limit stops the search
        // Removes the two lines of ten again in the cases that must stay under the limit.
        if (k.result == 1) t = t.substr(0, t.size() - 2 * line(ten).size());
        load(t);
        EXPECT_EQ(search(), k.result);
        EXPECT_EQ(td::resultTable.resultCount, k.count);
        // After a stop at the limit the sentinel stands in row 0, while the count still tells how
        // many rows had been reached.
        expectSentinelAt(k.result == 1 ? k.count : 0);
    }
}

TEST_P(Scanner, TenMachinesGiveTenRowsInMachineOrder) {
    td::machineTable = {};
    // Machine 9 is chosen first, which gives it the first mark, yet its row must come last: rows
    // follow the machine's number, and the choice shows only in the mark.
    choose({9, 3, 0, 1, 2, 4, 5, 6, 7, 8});
    Song s{.title = "\"All\"",
           .titleReading1 = "\"r1\"",
           .titleReading2 = "\"r2\"",
           .artist = "\"a\"",
           .artistReading1 = "\"ar1\"",
           .artistReading2 = "\"ar2\"",
           .column7 = "\"c7\"",
           .column8 = "\"c8\"",
           .memo = "mk memo"};
    // Each machine gets a number of its own, 1000 to 1009, so a row built from the wrong slot
    // would show.
    for (int i = 0; i < 10; ++i)
        s.numbers[i] = std::to_string(1000 + i);
    load(line(s));
    ASSERT_EQ(search(), 1);
    ASSERT_EQ(td::resultTable.resultCount, 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const td::ResultRecord &r = td::resultTable.rows[i];
        EXPECT_EQ(r.orderMark[0], td::machineTable.orderMarks[i][0]);
        // The mark is a single character, followed by its terminating zero.
        EXPECT_EQ(r.orderMark[1], 0);
        EXPECT_EQ(text(r.numbers[i]), std::to_string(1000 + i));
        EXPECT_EQ(text(r.title), "\"All\"");
        EXPECT_EQ(text(r.titleReading1), "\"r1\"");
        EXPECT_EQ(text(r.titleReading2), "\"r2\"");
        EXPECT_EQ(text(r.artist), "\"a\"");
        EXPECT_EQ(text(r.artistReading1), "\"ar1\"");
        EXPECT_EQ(text(r.artistReading2), "\"ar2\"");
        EXPECT_EQ(text(r.column7), "\"c7\"");
        EXPECT_EQ(text(r.column8), "\"c8\"");
        EXPECT_EQ(text(r.memo), "mk memo");
    }
    expectSentinelAt(10);
}

TEST_P(Scanner, OnlyChosenMachinesWithANumberGiveRows) {
    td::machineTable = {};
    // Joysound is chosen before DAM, so its rows carry mark '0'. That is how the checks below tell
    // which machine a row stands for.
    choose({2, 1});
    Song s{.title = "\"s\"", .memo = "mk"};
    s.numbers[0] = "5"; // not chosen
    s.numbers[2] = "6";
    Song none{.title = "\"none\"", .memo = "mk"};
    none.numbers[0] = "5";
    // Over 9 bytes: no number on DAM, the Joysound row stays.
    Song tooLong{.title = "\"long\"", .memo = "mk"};
    tooLong.numbers[1] = "1234567890";
    tooLong.numbers[2] = "7";
    load(line(s) + line(none) + line(tooLong));
    ASSERT_EQ(search(), 1);
    // One row comes from the first song and one from the third. The second has a number only on a
    // machine that is not chosen.
    ASSERT_EQ(td::resultTable.resultCount, 2);
    EXPECT_EQ(td::resultTable.rows[0].orderMark[0], '0');
    EXPECT_EQ(text(td::resultTable.rows[0].numbers[2]), "6");
    EXPECT_EQ(text(td::resultTable.rows[1].title), "\"long\"");
    EXPECT_EQ(td::resultTable.rows[1].orderMark[0], '0');
    EXPECT_EQ(text(td::resultTable.rows[1].numbers[1]), "");
}

// Looks at the matching rule itself, with one small set of songs for each search. Both DAM and
// Joysound are chosen, so a song with two numbers can give two rows.
class CriterionMatch : public SearchFixture {
  protected:
    void SetUp() override {
        SearchFixture::SetUp();
        choose({1, 2});
    }
    // Titles listed for criterion number set to value over these songs.
    std::vector<std::string> found(int number, const std::string &value,
                                   const std::vector<Song> &songs) {
        std::string t;
        for (const Song &s : songs)
            t += line(s);
        load(t);
        // A test may call this several times, and a criterion left from an earlier call would
        // narrow the next search.
        clearCriteria();
        setCriterion(number, value);
        EXPECT_EQ(search(), 1);
        return titles();
    }
    static void clearCriteria() { td::searchCriteria = {}; }
    static Song song(const std::string &title, const std::string &dam,
                     const std::string &memo = "") {
        Song s{.title = title, .memo = memo};
        s.numbers[1] = dam;
        return s;
    }
};

// The text 123 is contained in 1234 and 0123, yet only an equal number counts. The last song has
// 123 on DAM and 1234 on Joysound, so it must give its DAM row and no second one.
TEST_F(CriterionMatch, NumberMustEqualTheMachinesOwnNumber) {
    Song both = song("\"both\"", "123");
    both.numbers[2] = "1234";
    const std::vector<Song> songs = {song("\"exact\"", "123"), song("\"longer\"", "1234"),
                                     song("\"leading\"", "0123"), song("\"shorter\"", "12"), both};
    EXPECT_EQ(found(8, "123", songs), (std::vector<std::string>{"\"exact\"", "\"both\""}));
    // The row for DAM only: Joysound's number differs.
    EXPECT_EQ(td::resultTable.rows[1].orderMark[0], '0');
}

// The quotes are stored with the column, so a quote in the criterion is matched like any other
// character. The third song shows the effect: its inner quote stands right before ア, so it is
// found although the column starts with x.
TEST_F(CriterionMatch, LeadingQuoteAnchorsAtTheColumnStart) {
    const std::vector<Song> songs = {song("\"" + sjis("アイ") + "\"", "1"),
                                     song("\"" + sjis("イア") + "\"", "2"),
                                     song("\"x\"" + sjis("ア") + "\"", "3")};
    EXPECT_EQ(found(1, "\"" + sjis("ア"), songs),
              (std::vector<std::string>{"\"" + sjis("アイ") + "\"", "\"x\"" + sjis("ア") + "\""}));
    EXPECT_EQ(found(1, sjis("ア") + "\"", songs),
              (std::vector<std::string>{"\"" + sjis("イア") + "\"", "\"x\"" + sjis("ア") + "\""}));
}

TEST_F(CriterionMatch, MemoCriterionLooksAtTheMemoOnly) {
    Song inTitle = song("\"zz\"", "1");
    inTitle.titleReading1 = "\"zz\"";
    inTitle.artist = "\"zz\"";
    const std::vector<Song> songs = {inTitle, song("\"memo\"", "2", "a zz b")};
    EXPECT_EQ(found(7, "zz", songs), std::vector<std::string>{"\"memo\""});
}

// Each miss is a text that stands in another field of the same song, so a criterion that looked at
// the wrong column would find it. The song has a number on DAM only, so a hit is exactly one row.
TEST_F(CriterionMatch, EachCriterionLooksAtItsOwnField) {
    Song s = song("\"T\"", "1");
    s.titleReading1 = "\"R1\"";
    s.titleReading2 = "\"R2\"";
    s.artist = "\"A\"";
    s.artistReading1 = "\"AR1\"";
    s.artistReading2 = "\"AR2\"";
    s.column7 = "\"C7\"";
    s.column8 = "\"C8\"";
    s.memo = "M";
    struct Case {
        int number;
        const char *hit;
        const char *miss;
    } cases[] = {{1, "T", "R1"},    {2, "R1", "R2"},   {3, "R2", "AR2"}, {4, "\"A\"", "T"},
                 {5, "AR1", "AR2"}, {6, "AR2", "AR1"}, {7, "M", "C7"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(found(c.number, c.hit, {s}).size(), 1u);
        EXPECT_EQ(found(c.number, c.miss, {s}).size(), 0u);
    }
    EXPECT_EQ(found(7, "C8", {s}).size(), 0u); // columns 7 and 8 are never searched
}

// Both titles hold b, but only the first song's artist holds y. Its number 1 identifies it, since
// the two titles are the same.
TEST_F(CriterionMatch, AllSetCriteriaMustOccur) {
    Song a = song("\"abc\"", "1");
    a.artist = "\"xyz\"";
    Song b = song("\"abc\"", "2");
    b.artist = "\"qqq\"";
    std::string t = line(a) + line(b);
    load(t);
    setCriterion(1, "b");
    setCriterion(4, "y");
    ASSERT_EQ(search(), 1);
    ASSERT_EQ(td::resultTable.resultCount, 1);
    EXPECT_EQ(text(td::resultTable.rows[0].numbers[1]), "1");
}

TEST_F(CriterionMatch, MatchStartsOnACharacterBoundary) {
    const std::string a = sjis("ア");  // 83 41
    const std::string so = sjis("ソ"); // 83 5C
    const std::vector<Song> songs = {
        song("\"" + sjis("ャ") + "A\"", "1"),   // 83 83 41: ア only across a character
        song("\"" + sjis("アイ") + "\"", "2"),  // at a boundary
        song("\"A" + a + "\"", "3"),            // after a single-byte character
        song("\"" + sjis("ｱ") + a + "\"", "4"), // after a half-width kana
    };
    EXPECT_EQ(found(1, a, songs),
              (std::vector<std::string>{"\"" + sjis("アイ") + "\"", "\"A" + a + "\"",
                                        "\"" + sjis("ｱ") + a + "\""}));
    // 5C is the backslash, and it is also the second byte of ソ, 表 and 能. A search for it may find
    // only the real backslash in the second song.
    const std::vector<Song> backslash = {song("\"" + so + sjis("表能") + "\"", "1"),
                                         song("\"a\\b\"", "2")};
    EXPECT_EQ(found(1, "\\", backslash), std::vector<std::string>{"\"a\\b\""});
    // The bytes 5C 95 5C do occur in ソ表, but they start at the second byte of ソ, so nothing may be
    // found.
    EXPECT_EQ(found(1, "\\" + sjis("表"), backslash), std::vector<std::string>{});
    // Here the match starts right after ソ, on a true boundary, although the byte before it looks
    // like a backslash.
    EXPECT_EQ(found(1, sjis("表能"), backslash),
              std::vector<std::string>{"\"" + so + sjis("表能") + "\""});
}
