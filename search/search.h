// The one search, for the finder and for every program that searches a
// catalogue: whether a scan is due, then a scan of every page or a narrowing
// of the rows found before, the rows of each title in the order the machines
// were chosen, and the rows the criteria drop taken out. It works over the
// shared tables: the criteria in searchCriteria, the machines chosen and their
// order in machineTable, the rows out in resultTable. It draws nothing and
// reads no key; the caller shows what the outcome says.
#pragma once

#include "search/match.h"

#include <cstdint>

namespace td {

// What the result table holds, against what a scan would find now.
enum class SearchRows : std::uint8_t {
    none,    // nothing: no criterion typed yet, so no scan either
    scanDue, // not the rows a scan would find now, or only some of them
    current, // a complete scan's rows, or those rows narrowed since
};

// One per caller, for all its searches; the functions below are its only writers.
struct SearchState {
    SearchRows rows = SearchRows::none; // what resultTable holds
    MatchRule rule = MatchRule::exact;  // the rule its rows were found by
};

// The slow steps of a search, each told to the caller before it starts.
enum class SearchStep : std::uint8_t {
    scanning, // every catalogue page is read
    ordering, // the rows found are put in the order of choosing
};

// What every search of one catalogue uses.
struct SearchRequest {
    std::uint16_t handle;              // the catalogue's expanded-memory handle
    std::int16_t lastPage;             // the last page holding catalogue text
    void (*announce)(SearchStep step); // told before each slow step; may be null
    MatchRule rule = MatchRule::exact; // how the criteria meet the columns (folded: --fold)
};

enum class SearchOutcome : std::uint8_t {
    noMachineChosen, // nothing done: no machine to list rows for
    tooManyRows,     // resultCount -1: the scan met the limit, or no criterion yet
    scanned,         // rows 0..resultCount-1, a scan's of every page
    narrowed,        // the rows found before, less those the criteria now drop
};

// Nothing found and nothing typed: state none, resultCount -1, criteria 1 to
// 7 empty (criterion 8 keeps its text).
void startSearching(SearchState &state);

// SPACE: scans when one is due, else narrows the rows found; then orders
// and filters them. A scan that meets the limit leaves one due; rows found
// by another rule than the request's are scanned for again.
SearchOutcome runSearch(SearchState &state, const SearchRequest &request);

// After the text of criterion number (1..8) was written into its slot:
// brings criteriaMask up to date, and makes a scan due when the rows found
// may no longer be the search's. Clearing or retyping a set criterion can
// widen the search, and the first one typed starts it; one added beside
// others only narrows the rows found.
void criterionEntered(SearchState &state, int number);

// After the machines chosen or their order changed: the rows found are not
// those a scan would find now. Before a complete scan there are no rows to
// keep, and a due scan stays due.
void machineChoiceChanged(SearchState &state);

} // namespace td
