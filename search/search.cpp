#include "search/search.h"

#include "model/criteria.h"
#include "model/tables.h"
#include "search/filter.h"
#include "search/ordering.h"
#include "search/scanner.h"

namespace td {

namespace {

void announce(const SearchRequest &request, SearchStep step) {
    if (request.announce != nullptr) request.announce(step);
}

} // namespace

void startSearching(SearchState &state) {
    state.rows = SearchRows::none;
    resultTable.resultCount = -1;
    for (int number = 1; number <= criterionCount; ++number)
        if (number != songNumberCriterion) criterion(number).text[0] = 0;
}

SearchOutcome runSearch(SearchState &state, const SearchRequest &request) {
    if (machineTable.selectedMask == 0) return SearchOutcome::noMachineChosen;
    // Rows found byte for byte lack those a folded criterion also meets.
    if (state.rows == SearchRows::current && state.rule != request.rule)
        state.rows = SearchRows::scanDue;
    const bool scan = state.rows == SearchRows::scanDue;
    if (scan) {
        state.rule = request.rule;
        announce(request, SearchStep::scanning);
        const bool complete = searchCatalogue(request.handle, request.lastPage, request.rule) == 1;
        // A scan stopped at its limit found only some rows: it stays due.
        state.rows = complete ? SearchRows::current : SearchRows::scanDue;
        announce(request, SearchStep::ordering);
        orderResults();
    }
    if (state.rows != SearchRows::current) {
        resultTable.resultCount = -1;
        return SearchOutcome::tooManyRows;
    }
    filterResults(request.rule);
    if (scan) return SearchOutcome::scanned;
    // Dropping rows can bring rows of one title together that the ordering
    // saw apart; a whole search would order them as one run.
    orderResults();
    return SearchOutcome::narrowed;
}

void criterionEntered(SearchState &state, int number) {
    if (number < 1 || number > criterionCount) return;
    const Criterion &c = criterion(number);
    const bool typed = c.text[0] != 0;
    const std::uint8_t mask = searchCriteria.criteriaMask;
    const bool wasSet = (mask & c.bit) != 0;
    if (wasSet || (typed && mask == 0)) state.rows = SearchRows::scanDue;
    searchCriteria.criteriaMask = static_cast<std::uint8_t>(typed ? mask | c.bit : mask & ~c.bit);
}

void machineChoiceChanged(SearchState &state) {
    if (state.rows == SearchRows::current) state.rows = SearchRows::scanDue;
}

} // namespace td
