// The one search call as a caller that is not the key loop sees it: the
// outcome, the steps it announces, the rows it leaves and whether the next
// call scans.
#include "search/search.h"

#include "model/criteria.h"
#include "tests/support/search_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace searchtest;

namespace {

std::string steps;

void record(td::SearchStep step) {
    steps += step == td::SearchStep::scanning ? "scan " : "order ";
}

// Song i is titled "Ti" (T0 to T119), its DAM number "1i", and its Joysound
// number "2i" when i is even. "T11 at the start matches T11 and T110 to T119.
std::string catalogue() {
    std::string lines;
    for (int i = 0; i < 120; ++i) {
        Song s;
        s.title = "\"T" + std::to_string(i) + "\"";
        s.numbers[1] = "1" + std::to_string(i);
        s.numbers[2] = i % 2 == 0 ? "2" + std::to_string(i) : "";
        lines += line(s);
    }
    return lines;
}

class SearchCall : public SearchFixture {
  protected:
    void SetUp() override {
        SearchFixture::SetUp();
        load(catalogue());
    }
    void type(int number, const std::string &text) {
        setCriterion(number, text);
        td::criterionEntered(state, number);
    }
    td::SearchState state;
};

} // namespace

TEST_F(SearchCall, OutcomesStepsAndWhatIsDueNext) {
    using enum td::SearchOutcome;
    using td::SearchRows;
    // Before each call: a criterion typed (0: none) and machines chosen
    // (after those chosen before); then what the call answers and leaves.
    struct Call {
        int criterion;
        const char *text;
        std::vector<int> choose;
        td::SearchOutcome outcome;
        const char *steps;
        SearchRows rowsAfter;
        int count;         // resultCount after
        const char *first; // the first row's title and mark, when count > 0
    };
    struct Case {
        const char *what;
        std::vector<Call> calls;
    } cases[] = {
        {"no machine chosen: nothing done",
         {{1, "\"T11", {}, noMachineChosen, "", SearchRows::scanDue, -1, ""}}},
        {"no criterion yet: the limit's answer, nothing read",
         {{0, "", {1}, tooManyRows, "", SearchRows::none, -1, ""}}},
        {"a scan, then a narrowing of its rows",
         {{1, "\"T11", {1}, scanned, "scan order ", SearchRows::current, 11, "\"T11\"0"},
          {0, "", {}, narrowed, "", SearchRows::current, 11, "\"T11\"0"},
          {8, "1115", {}, narrowed, "", SearchRows::current, 1, "\"T115\"0"}}},
        {"the rows of a title in the order of choosing",
         {{1, "\"T110", {2, 1}, scanned, "scan order ", SearchRows::current, 2, "\"T110\"0"}}},
        {"the limit leaves a scan due, so a criterion added then scans",
         {{1, "T", {1}, tooManyRows, "scan order ", SearchRows::scanDue, -1, ""},
          {8, "1115", {}, scanned, "scan order ", SearchRows::current, 1, "\"T115\"0"}}},
        {"a retyped criterion scans",
         {{1, "\"T11", {1}, scanned, "scan order ", SearchRows::current, 11, "\"T11\"0"},
          {1, "\"T10", {}, scanned, "scan order ", SearchRows::current, 11, "\"T10\"0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearTables();
        td::startSearching(state);
        for (const Call &call : c.calls) {
            steps.clear();
            if (call.criterion != 0) type(call.criterion, call.text);
            if (!call.choose.empty()) choose(call.choose);
            EXPECT_EQ(td::runSearch(state, {handle, lastPage, record}), call.outcome);
            EXPECT_EQ(steps, call.steps);
            EXPECT_EQ(state.rows, call.rowsAfter);
            ASSERT_EQ(td::resultTable.resultCount, call.count);
            if (call.count > 0) {
                EXPECT_EQ(text(td::resultTable.rows[0].title) + td::resultTable.rows[0].orderMark,
                          call.first);
            }
        }
    }
}

TEST_F(SearchCall, RowsFoundByOneRuleAreNotNarrowedByAnother) {
    // A caller may change the rule between searches (a server's requests):
    // the exact scan's rows lack what the folded criteria also meet.
    using td::MatchRule;
    const struct {
        MatchRule second;
        td::SearchOutcome outcome;
        const char *steps;
    } cases[] = {
        {MatchRule::exact, td::SearchOutcome::narrowed, ""},
        {MatchRule::folded, td::SearchOutcome::scanned, "scan order "},
    };
    for (const auto &c : cases) {
        clearTables();
        td::startSearching(state);
        type(1, "\"T11");
        choose({1});
        ASSERT_EQ(td::runSearch(state, {handle, lastPage, record, MatchRule::exact}),
                  td::SearchOutcome::scanned);
        steps.clear();
        EXPECT_EQ(td::runSearch(state, {handle, lastPage, record, c.second}), c.outcome);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(state.rule, c.second);
    }
}

TEST_F(SearchCall, NobodyToldOfTheSteps) {
    td::startSearching(state);
    type(1, "\"T11");
    choose({1});
    EXPECT_EQ(td::runSearch(state, {handle, lastPage, nullptr}), td::SearchOutcome::scanned);
    EXPECT_EQ(td::resultTable.resultCount, 11);
}

TEST(SearchState, AnotherChoiceOfMachines) {
    // Rows of a complete scan go stale; before one there are none to keep.
    using enum td::SearchRows;
    const struct {
        td::SearchRows before, after;
    } cases[] = {{none, none}, {scanDue, scanDue}, {current, scanDue}};
    for (const auto &c : cases) {
        td::SearchState state{c.before};
        td::machineChoiceChanged(state);
        EXPECT_EQ(state.rows, c.after) << static_cast<int>(c.before);
    }
}

TEST(SearchState, StartsWithNothingFound) {
    for (int n = 1; n <= 8; ++n)
        std::strcpy(td::criterion(n).text, "x");
    td::resultTable.resultCount = 3;
    td::SearchState state{td::SearchRows::current};
    td::startSearching(state);
    EXPECT_EQ(state.rows, td::SearchRows::none);
    EXPECT_EQ(td::resultTable.resultCount, -1);
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(td::criterion(n).text[0], 0) << n;
    // The song number's box keeps its text, as it always did.
    EXPECT_STREQ(td::criterion(8).text, "x");
    td::criterion(8).text[0] = 0;
}
