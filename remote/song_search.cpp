#include "remote/song_search.h"

#include "machines/machine_menu.h"
#include "model/tables.h"
#include "platform/sjis_text.h"
#include "search/search.h"

#include <cstring>

namespace remote {

namespace {

// The criteria that the one search box looks in, by criterion number.
constexpr int anyTextCriteria[] = {1, 2, 3, 4, 5, 6};

// A text column without its enclosing quotes, as UTF-8.
template <std::size_t N> std::string columnText(const char (&field)[N]) {
    std::size_t length = ::strnlen(field, N);
    const char *text = field;
    if (length > 0 && text[0] == '"') ++text, --length;
    if (length > 0 && text[length - 1] == '"') --length;
    char out[N * 3];
    return {out, platform::sjisToUtf8(text, length, out, sizeof out)};
}

// Criteria in Shift-JIS, by criterion number - 1; false when one cannot be
// held (no Shift-JIS form, or longer than its slot): nothing can match it.
bool criteriaInSjis(const std::string (&texts)[td::criterionCount],
                    std::string (&sjis)[td::criterionCount]) {
    for (int i = 0; i < td::criterionCount; ++i) {
        char out[64];
        const std::size_t capacity = td::criteria[i].capacity - 1;
        const long n = platform::utf8ToSjis(texts[i].data(), texts[i].size(), out, capacity);
        if (n < 0) return false;
        sjis[i].assign(out, static_cast<std::size_t>(n));
    }
    return true;
}

struct Found {
    std::vector<td::ResultRecord> rows;
    bool complete;
};

// The finder's one search call, with its --fold rule, for these criteria and
// machines from nothing found: a scan, its ordering and filter.
Found searchOnce(const std::string (&sjis)[td::criterionCount], const std::vector<int> &machines,
                 std::uint16_t handle, std::int16_t lastPage) {
    td::SearchState state;
    td::startSearching(state);
    td::machineTable = {};
    for (int m : machines)
        td::toggleMachine(m);
    td::machineChoiceChanged(state);
    for (int number = 1; number <= td::criterionCount; ++number) {
        const td::Criterion &c = td::criterion(number);
        const std::string &text = sjis[number - 1];
        std::memcpy(c.text, text.data(), text.size());
        c.text[text.size()] = 0;
        td::criterionEntered(state, number);
    }
    const td::SearchOutcome outcome =
        td::runSearch(state, {handle, lastPage, nullptr, td::MatchRule::folded});
    // Like the finder, a search stopped at its limit shows no rows.
    Found found{{}, outcome != td::SearchOutcome::tooManyRows};
    if (outcome == td::SearchOutcome::scanned || outcome == td::SearchOutcome::narrowed)
        for (int i = 0; i < td::resultTable.resultCount; ++i)
            found.rows.push_back(td::resultTable.rows[i]);
    return found;
}

int machineOf(const td::ResultRecord &row) {
    for (int m = 0; m < td::machineCount; ++m)
        if (td::machineTable.orderMarks[m][0] != 0 &&
            td::machineTable.orderMarks[m][0] == row.orderMark[0])
            return m;
    return -1;
}

bool sameRow(const td::ResultRecord &a, const td::ResultRecord &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Adds the rows of next that merged does not hold yet, after its own.
void mergeRows(std::vector<td::ResultRecord> &merged, const std::vector<td::ResultRecord> &next) {
    const std::size_t before = merged.size();
    for (const td::ResultRecord &row : next) {
        bool held = false;
        for (std::size_t i = 0; i < before && !held; ++i)
            held = sameRow(merged[i], row);
        if (!held) merged.push_back(row);
    }
}

} // namespace

SongsFound SongSearch::find(const SongQuery &query) {
    std::string sjis[td::criterionCount];
    SongsFound out{{}, true};
    if (query.machines.empty() || !criteriaInSjis(query.criteria, sjis)) return out;
    std::string anyText[td::criterionCount];
    anyText[0] = query.anyText;
    std::string anySjis[td::criterionCount];
    if (!criteriaInSjis(anyText, anySjis)) return out;

    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<td::ResultRecord> rows;
    if (anySjis[0].empty()) {
        Found found = searchOnce(sjis, query.machines, handle_, lastPage_);
        rows = std::move(found.rows);
        out.complete = found.complete;
    } else {
        // Each place the box looks in is one search, its text with the other
        // criteria: the title's rows first, then its readings', the artist's
        // and the artist's readings', each in the finder's order, each row once.
        for (int number : anyTextCriteria) {
            std::string each[td::criterionCount];
            for (int i = 0; i < td::criterionCount; ++i)
                each[i] = sjis[i];
            std::string &slot = each[number - 1];
            if (!slot.empty() && slot != anySjis[0])
                continue; // both must occur: ask the criterion's own
            slot = anySjis[0];
            Found found = searchOnce(each, query.machines, handle_, lastPage_);
            mergeRows(rows, found.rows);
            out.complete = out.complete && found.complete;
        }
    }
    for (const td::ResultRecord &row : rows) {
        if (out.rows.size() >= query.limit) {
            out.complete = false;
            break;
        }
        const int machine = machineOf(row);
        if (machine < 0) continue;
        out.rows.push_back(
            {columnText(row.title), columnText(row.artist), columnText(row.titleReading1),
             columnText(row.artistReading1), columnText(row.memo), machine,
             std::string(row.numbers[machine],
                         ::strnlen(row.numbers[machine], sizeof row.numbers[machine]))});
    }
    return out;
}

bool SongSearch::songFor(int machine, const std::string &number, SongRow &row) {
    SongQuery query;
    query.criteria[td::songNumberCriterion - 1] = number;
    query.machines = {machine};
    query.limit = 1;
    SongsFound found = find(query);
    if (found.rows.empty()) return false;
    row = found.rows.front();
    return true;
}

} // namespace remote
