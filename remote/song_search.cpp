/*
 * Answers song searches over the current catalogue, through an index when one is ready and by a
 * scan until then. searchReply turns request parameters into a SongQuery and writes the JSON;
 * findLines converts the texts to Shift-JIS and asks the engine, and find and songFor build on it.
 * The builder thread and prepare both make indexes through index(), which publishes the new one in
 * indexed_ and may keep the one before in previous_. A search takes its catalogue once and uses
 * only an index made from that same catalogue, so a change midway cannot mix the two.
 */
#include "remote/song_search.h"

#include "platform/sjis_text.h"
#include "remote/json_text.h"
#include "remote/options.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace remote {

namespace {

// A text column without its enclosing quotes, as UTF-8 in out (room for
// three bytes a byte of the field).
template <std::size_t N> std::string_view columnUtf8(const char (&field)[N], char *out) {
    // strnlen, because a text that fills its column has no terminating zero.
    std::size_t length = ::strnlen(field, N);
    const char *text = field;
    if (length > 0 && text[0] == '"') ++text, --length;
    // Each quote is dropped by itself, and the length is tested again because a lone quote leaves
    // nothing after the first step. The last byte can be looked at alone: a quote's value is never
    // the second byte of a Shift-JIS character.
    if (length > 0 && text[length - 1] == '"') --length;
    return {out, platform::sjisToUtf8(text, length, out, N * 3)};
}

// Copies the text out, since columnUtf8's view points into a buffer that ends with this call.
template <std::size_t N> std::string columnText(const char (&field)[N]) {
    char out[N * 3];
    return std::string(columnUtf8(field, out));
}

// Used for the song numbers: the bytes as they stand, with no quotes dropped and no conversion.
template <std::size_t N> std::string fieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// UTF-8 text in Shift-JIS; false when it has no Shift-JIS form or is
// longer than any column could hold.
bool inSjis(const std::string &text, std::string &sjis) {
    char out[2 * maxSearchText];
    const long n = platform::utf8ToSjis(text.data(), text.size(), out, sizeof out);
    if (n < 0) return false;
    sjis.assign(out, static_cast<std::size_t>(n));
    return true;
}

// Machines, limit and offset do not count: a query with only those finds nothing rather than the
// whole catalogue.
bool nothingTyped(const SongQuery &query) {
    return query.anyText.empty() &&
           std::all_of(std::begin(query.criteria), std::end(query.criteria),
                       [](const std::string &c) { return c.empty(); });
}

// One bit for each machine, so {0, 2} gives 5. An index outside the catalogue's machines is left
// out, which also keeps the shift in range.
std::uint16_t maskOf(const std::vector<int> &machines) {
    std::uint16_t mask = 0;
    for (int m : machines)
        if (m >= 0 && m < td::machineCount) mask = static_cast<std::uint16_t>(mask | 1u << m);
    return mask;
}

FoundSong foundSong(const td::RoomSong &song, const std::vector<int> &machines) {
    const td::CatalogueLine &l = song.line;
    FoundSong out{columnText(l.title),          columnText(l.artist), columnText(l.titleReading1),
                  columnText(l.artistReading1), columnText(l.memo),   {}};
    // Numbers come in the order of machines, and only for those the song is on: with song.machines
    // 5 and machines {2, 1, 0}, the numbers of 2 and 0 are listed.
    for (int m : machines)
        if (song.machines >> m & 1u) out.numbers.emplace_back(m, fieldText(l.numbers[m]));
    return out;
}

std::string failure(const std::string &why, const char *code) {
    return jsonText({{"error", why}, {"code", code}});
}

// A song's row of the answer: written straight from its line, one text
// column at a time, not built as a tree of values first (most of a short
// query's time went to that).
void appendSong(std::string &out, const td::RoomSong &song, const std::vector<int> &machines) {
    const td::CatalogueLine &l = song.line;
    // One buffer serves all the columns, so each text must be appended before the next is
    // converted. The assertion in column stops the build if a column wider than memo is ever
    // written through it.
    char text[sizeof l.memo * 3]; // the widest text column
    const auto column = [&out, &text](const char *name, const auto &field) {
        static_assert(sizeof field * 3 <= sizeof text);
        out += name;
        appendJsonString(out, columnUtf8(field, text));
    };
    // The names are written raw, with their quotes, commas and the opening brace; only the values
    // go through appendJsonString.
    column("{\"title\":", l.title);
    column(",\"artist\":", l.artist);
    column(",\"title_reading\":", l.titleReading1);
    column(",\"artist_reading\":", l.artistReading1);
    column(",\"memo\":", l.memo);
    out += ",\"numbers\":{";
    // A flag rather than the loop's position, since machines the song is not on are skipped and
    // the first one written may be any of them.
    bool first = true;
    for (int m : machines) {
        if (!(song.machines >> m & 1u)) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(out, machineName(m));
        out += ':';
        appendJsonString(out, {l.numbers[m], ::strnlen(l.numbers[m], sizeof l.numbers[m])});
    }
    out += "}}";
}

// A whole number from 0 to most, digits only.
bool wholeNumber(const std::string &text, std::size_t most, std::size_t &value) {
    // Six digits at most, so stoul can neither overflow nor throw. Leading zeros pass: "007" is 7.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoul(text);
    return value <= most;
}

} // namespace

SongSearch::SongSearch(CatalogueSource catalogue, int threads, std::uint16_t roomMachines,
                       bool indexing)
    : catalogue_(std::move(catalogue)), engine_(threads), roomMachines_(roomMachines),
      indexing_(indexing) {
    // Started in the body, when all the members are made. Without indexing there is no builder and
    // prepare does nothing, so searches go on scanning.
    if (indexing) builder_ = std::thread([this] { buildIndexes(); });
}

SongSearch::~SongSearch() {
    {
        const std::lock_guard<std::mutex> hold(builderMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (builder_.joinable()) builder_.join();
}

void SongSearch::buildIndexes() {
    std::unique_lock<std::mutex> hold(builderMutex_);
    while (!stopping_) {
        // Let go for the whole build: index() takes this mutex itself at its end, and would block
        // for good if it were still held here.
        hold.unlock();
        std::shared_ptr<const td::CatalogueImage> catalogue = catalogue_();
        // The index made before its catalogue took over is the one serving
        // now: the one before it goes.
        if (const auto newest = indexed_.load();
            catalogue && newest && newest->catalogue == catalogue)
            previous_.store(nullptr);
        // Searches scan this catalogue already: the old index only holds the
        // old catalogue, so both go first.
        if (catalogue && !indexFor(catalogue.get()))
            index(std::move(catalogue), true, engine_.pool());
        // Dropped before the sleep, so that the builder does not keep a replaced catalogue in
        // memory.
        catalogue = nullptr;
        hold.lock();
        // A search that meets a newer catalogue wakes the builder; the
        // source is looked at once a second besides.
        wake_.wait_for(hold, std::chrono::seconds(1));
    }
}

void SongSearch::index(std::shared_ptr<const td::CatalogueImage> catalogue, bool oldGoesFirst,
                       td::WorkerPool &pool) {
    // One build at a time. The builder and prepare may want the same catalogue, so the second to
    // get here looks again and finds the work done.
    const std::lock_guard<std::mutex> one(buildMutex_);
    if (indexFor(catalogue.get())) return;
    if (oldGoesFirst) {
        previous_.store(nullptr);
        indexed_.store(nullptr);
    }
    auto made = std::make_shared<IndexedCatalogue>();
    const td::CatalogueView view = catalogue->view();
    made->index = std::make_unique<const td::RoomIndex>(view, engine_.linePositions(view), pool,
                                                        td::IndexShape{0, 4096, roomMachines_});
    // Kept beside the index for as long as the index lives, and moved only now because the view
    // above was taken from it.
    made->catalogue = std::move(catalogue);
    // The old index answers until its catalogue hands over; else it goes
    // here, with its catalogue, unless a search still holds them.
    previous_.store(oldGoesFirst ? nullptr : indexed_.load());
    // Stored after previous_: in between, the old index stands in both places. The other way
    // round, a search could for a moment find it in neither.
    indexed_.store(std::move(made));
    // Through the lock, so that a waiter that looked before the store waits already.
    { const std::lock_guard<std::mutex> tell(builderMutex_); }
    wake_.notify_all();
}

// For a catalogue the source does not hand out yet. The index in use stays in previous_ for
// searches on the old catalogue, until buildIndexes sees that the new one has taken over and drops
// it.
void SongSearch::prepare(const std::shared_ptr<const td::CatalogueImage> &catalogue) {
    if (!indexing_ || !catalogue) return;
    // Threads of the caller's own, at its priority: the searches' pool
    // serves the guests meanwhile.
    td::WorkerPool pool(engine_.threads());
    index(catalogue, false, pool);
}

std::shared_ptr<const IndexedCatalogue>
SongSearch::indexFor(const td::CatalogueImage *catalogue) const {
    for (const auto *kept : {&indexed_, &previous_}) {
        std::shared_ptr<const IndexedCatalogue> built = kept->load();
        // The address is enough to tell catalogues apart: an index holds its own, so no other can
        // come to lie at that address meanwhile.
        if (built && built->catalogue.get() == catalogue) return built;
    }
    return nullptr;
}

bool SongSearch::indexed() const {
    const std::shared_ptr<const td::CatalogueImage> catalogue = catalogue_();
    return catalogue && indexFor(catalogue.get()) != nullptr;
}

void SongSearch::waitForIndex() {
    std::unique_lock<std::mutex> hold(builderMutex_);
    // Cuts the builder's one-second sleep short. The builder gets the mutex once the wait below
    // lets go of it.
    wake_.notify_all();
    wake_.wait(hold, [this] { return stopping_ || indexed(); });
}

SongsFound SongSearch::find(const SongQuery &query) {
    const td::RoomAnswer answer = findLines(query);
    SongsFound out;
    out.total = answer.total;
    out.totalAtLeast = answer.totalAtLeast;
    for (const td::RoomSong &song : answer.songs)
        out.songs.push_back(foundSong(song, query.machines));
    return out;
}

// The answer stays empty, with no error, when no machine is given, nothing is typed, a text has no
// Shift-JIS form or there is no catalogue.
td::RoomAnswer SongSearch::findLines(const SongQuery &query) {
    td::RoomAnswer out;
    if (query.machines.empty() || nothingTyped(query)) return out;
    td::RoomQuery q;
    q.rule = td::MatchRule::folded;
    q.machines = maskOf(query.machines);
    q.limit = query.limit;
    q.offset = query.offset;
    for (int i = 0; i < td::criterionCount; ++i)
        if (!inSjis(query.criteria[i], q.criteria[i])) return out;
    if (!query.anyText.empty()) {
        std::string box;
        if (!inSjis(query.anyText, box)) return out;
        q.anyText = td::boxTexts(box);
    }
    // Held to the end of the search, whatever takes over meanwhile.
    const std::shared_ptr<const td::CatalogueImage> catalogue = catalogue_();
    if (!catalogue) return out;
    const std::shared_ptr<const IndexedCatalogue> index = indexFor(catalogue.get());
    // Only the first search to meet a catalogue without an index wakes the builder; the exchange
    // makes the following ones on the same catalogue see their own address and stay quiet.
    if (!index && seen_.exchange(catalogue.get()) != catalogue.get()) wake_.notify_all();
    return engine_.find(catalogue->view(), q, index ? index->index.get() : nullptr);
}

// A search by number on one machine, taking the first song found. An empty number counts as
// nothing typed and gives false; row is written only when the answer is true.
bool SongSearch::songFor(int machine, const std::string &number, SongRow &row) {
    SongQuery query;
    // Criteria are numbered from 1, the array from 0.
    query.criteria[td::songNumberCriterion - 1] = number;
    query.machines = {machine};
    query.limit = 1;
    const SongsFound found = find(query);
    if (found.songs.empty() || found.songs.front().numbers.empty()) return false;
    const FoundSong &s = found.songs.front();
    row = {s.title, s.artist, s.titleReading,          s.artistReading,
           s.memo,  machine,  s.numbers.front().second};
    return true;
}

// Checks the parameters in the order given and answers 400 at the first one that does not hold,
// before any search is made. A request with no text at all is no error: it gets 200 with no songs.
SearchReply searchReply(SongSearch &songs,
                        const std::vector<std::pair<std::string, std::string>> &parameters,
                        const std::vector<int> &roomMachines) {
    SongQuery query;
    query.limit = defaultSearchLimit;
    query.machines = roomMachines;
    std::vector<std::string> seen;
    for (const auto &parameter : parameters) {
        const std::string &name = parameter.first;
        const std::string &value = parameter.second;
        const bool known = name == "q" || name == "machines" || name == "limit" ||
                           name == "offset" ||
                           std::any_of(std::begin(criterionColumns), std::end(criterionColumns),
                                       [&name](const char *c) { return name == c; });
        // Refused rather than ignored, so that a misspelt parameter does not quietly widen the
        // search.
        if (!known) return {400, failure("no search parameter named " + name, "bad_request")};
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return {400, failure(name + " is given twice", "bad_request")};
        seen.push_back(name);
        // Counted in bytes of UTF-8, and for the list of machines and the numbers too.
        if (value.size() > maxSearchText)
            return {400, failure(name + " is too long", "bad_request")};
        if (name == "q") {
            query.anyText = value;
        } else if (name == "limit") {
            // wholeNumber lets 0 through, which offset needs, so limit refuses it here. The
            // messages spell out the bounds and must change along with maxSearchLimit and
            // maxSearchOffset.
            if (!wholeNumber(value, maxSearchLimit, query.limit) || query.limit == 0)
                return {400, failure("limit is not a number from 1 to 500", "bad_request")};
        } else if (name == "offset") {
            if (!wholeNumber(value, maxSearchOffset, query.offset))
                return {400, failure("offset is not a number from 0 to 100000", "bad_request")};
        } else if (name == "machines") {
            std::vector<int> named;
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = value.find(',', start);
                // For the last name comma is npos, and substr cuts the huge count to the end of
                // the text. "a,b" gives "a" from 0, then "b" from 2. An empty part, as after a
                // trailing comma, is looked up like any other name.
                const std::string machine = value.substr(start, comma - start);
                const int m = machineByName(machine);
                // A system known to the program but not in this room is refused just as an unknown
                // one is.
                if (m < 0 ||
                    std::find(roomMachines.begin(), roomMachines.end(), m) == roomMachines.end())
                    return {400, failure("no karaoke system named " + machine + " here",
                                         "unknown_machine")};
                named.push_back(m);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // Listed in the room's order, whatever order they were named in.
            query.machines.clear();
            // Going over the room's list also drops repeats: a system named twice is searched and
            // listed once.
            for (int m : roomMachines)
                if (std::find(named.begin(), named.end(), m) != named.end())
                    query.machines.push_back(m);
        } else {
            // criterionColumns and the criteria share their order, so the position of the name is
            // the place of its text.
            for (int i = 0; i < td::criterionCount; ++i)
                if (name == criterionColumns[i]) query.criteria[i] = value;
        }
    }
    const td::RoomAnswer found = songs.findLines(query);
    std::string body;
    // Only an estimate to spare regrowth, 3264 bytes for ten songs; a longer answer still fits, as
    // the string grows.
    body.reserve(64 + 320 * found.songs.size());
    body += "{\"songs\":[";
    for (std::size_t i = 0; i < found.songs.size(); ++i) {
        if (i != 0) body += ',';
        // The query's machines, not the room's: a song's numbers are shown only for the systems
        // searched.
        appendSong(body, found.songs[i], query.machines);
    }
    // The key itself tells the page whether the count is exact or only a lower bound.
    body += found.totalAtLeast ? "],\"total_at_least\":" : "],\"total\":";
    body += std::to_string(found.total);
    body += '}';
    return {200, std::move(body)};
}

} // namespace remote
