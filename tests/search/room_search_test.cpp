// The search for many callers: one row a song, ranked by where the box's
// text was found, offset and total, machines; the same answer whatever the
// threads and wherever the parts' edges fall; and the same songs as a plain
// line-by-line reference over generated catalogues.
#include "search/room_search.h"

#include "devtools/catalogue_gen.h"
#include "platform/codeset.h"
#include "tests/support/reference_search.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using searchtest::fillTo;
using searchtest::line;
using searchtest::page;
using searchtest::Song;
using testsupport::sjis;
using testsupport::utf8;

namespace {

// Machines are numbered, and the same number serves twice: as the index into a song's numbers and
// as the position of its bit in a mask. So bit(dam) is 2, bit(joy) is 4 and bit(other) is 8.
constexpr int dam = 1, joy = 2, other = 3;
constexpr std::uint16_t bit(int machine) {
    return static_cast<std::uint16_t>(1u << machine);
}

// A catalogue's text with the zero byte that follows it in memory.
struct Held {
    std::string bytes;
    explicit Held(const std::string &text) : bytes(text) { bytes.push_back('\0'); }
    // The view's length leaves out the closing zero byte, which stays readable just past the end.
    // The view points into bytes, so a Held has to outlive each search made on its view.
    td::CatalogueView view() const { return {bytes.data(), bytes.size() - 1}; }
};

// The ways a query is run: threads, and pages a part (1: an edge at every page).
struct Split {
    int threads;
    std::size_t pagesPerPart;
};
// Tests pick entries by position as well as looping over them: 0 is the plain single-threaded run,
// 2 has two threads with one page a part, 5 has eight threads. Add new ways at the end, or those
// tests change what they run.
constexpr Split splits[] = {{1, 0}, {1, 1}, {2, 1}, {3, 1}, {8, 1}, {8, 0}, {3, 2}};

// Builds the searcher for one way of splitting on its first use and keeps it for the rest of the
// run, so the same threads answer many queries over many catalogues.
td::RoomSearch &searchFor(const Split &split) {
    static std::vector<std::unique_ptr<td::RoomSearch>> made(std::size(splits));
    // The index comes from the address, so the argument must be a reference to an element of
    // splits itself. A copy of one would give a meaningless index.
    const auto i = static_cast<std::size_t>(&split - splits);
    // No lock guards the filling of a slot. The tests call this from their own thread, and the one
    // with many callers builds its shared searcher separately.
    if (!made[i]) made[i] = std::make_unique<td::RoomSearch>(split.threads, split.pagesPerPart);
    return *made[i];
}

template <std::size_t N> std::string text(const char (&field)[N]) {
    // A value that fills its whole field has no room for a terminating zero, so the length is
    // bounded by N instead of being left to strlen.
    return {field, ::strnlen(field, N)};
}

// Copies the fixed-size fields of a found line into the strings of the reference's row type, so
// that the search's answer and the reference's can be compared with ==.
reference::Row rowOf(const td::CatalogueLine &l) {
    reference::Row r;
    r.title = text(l.title);
    r.titleReading1 = text(l.titleReading1);
    r.titleReading2 = text(l.titleReading2);
    r.artist = text(l.artist);
    r.artistReading1 = text(l.artistReading1);
    r.artistReading2 = text(l.artistReading2);
    r.column7 = text(l.column7);
    r.column8 = text(l.column8);
    for (int m = 0; m < td::machineCount; ++m)
        r.numbers[static_cast<std::size_t>(m)] = text(l.numbers[m]);
    r.memo = text(l.memo);
    return r;
}

// One song of an answer. Equality covers the row's text, the rank and the machine mask, so a song
// found in the right place but with a wrong rank or mask still counts as a difference.
struct Listed {
    reference::Row row;
    int rank;
    std::uint16_t machines;
    bool operator==(const Listed &) const = default;
};
// What both the search and the reference are reduced to. The vectors compare position by position,
// so the order of songs matters as much as which songs they are.
struct Answer {
    std::vector<Listed> songs;
    std::size_t total = 0;
    bool atLeast = false;
    bool operator==(const Answer &) const = default;
};

// The rank becomes a plain int here because the reference works its ranks out as numbers from 0 to
// 7.
Answer answerOf(const td::RoomAnswer &a) {
    Answer out{{}, a.total, a.totalAtLeast};
    for (const td::RoomSong &s : a.songs)
        out.songs.push_back({rowOf(s.line), static_cast<int>(s.rank), s.machines});
    return out;
}

// Text for failure messages. Titles and artists are held in Shift-JIS and are turned into UTF-8 to
// be readable in the test's output.
std::string describe(const Answer &a) {
    std::ostringstream out;
    out << "total " << a.total << (a.atLeast ? "+" : "") << "\n";
    for (const Listed &s : a.songs)
        out << "  rank " << s.rank << " machines " << s.machines << " " << utf8(s.row.title)
            << " / " << utf8(s.row.artist) << "\n";
    return out.str();
}

// --- The reference: every line parsed, tested and ranked, then sorted. ---

bool startsColumn(const std::string &column, const std::string &t) {
    // Columns are stored with their quotes, so a start is tried at byte 0 and again after an
    // opening quote. For the column "こいぬ" in quotes, a box text typed with the quote matches by
    // the first test and plain こい by the second. The check for an empty column comes first because
    // compare throws when its position is past the end.
    return column.compare(0, t.size(), t) == 0 ||
           (!column.empty() && column[0] == '"' && column.compare(1, t.size(), t) == 0);
}

// Finds the answer the slow way: each parsed row is tested against the criteria, the machines and
// the box in turn, the survivors are sorted by rank, and the page asked for is cut out last. It
// shares the query type and the total's limit with the search, but none of the searching.
Answer referenceFind(const std::string &catalogue, const td::RoomQuery &q) {
    const bool folded = q.rule == td::MatchRule::folded;
    // Typed texts and columns go through the same function, so under the folded rule both sides
    // are folded alike and under the exact rule neither is touched.
    auto asCompared = [folded](const std::string &t) { return folded ? reference::fold(t) : t; };
    // Empty texts are dropped, so a box holding nothing but empty texts counts as no box at all.
    // Kept, an empty text would start each column and give each song rank 0.
    std::vector<std::string> box;
    for (const std::string &t : q.anyText)
        if (!t.empty()) box.push_back(asCompared(t));
    std::string criteria[7];
    for (int i = 0; i < 7; ++i)
        criteria[i] = asCompared(q.criteria[i]);
    // The eighth criterion is the song number. It is kept apart from the seven text criteria
    // because it is compared whole, machine by machine, instead of being looked for inside a
    // column.
    const std::string &number = q.criteria[7];
    std::vector<Listed> all;
    for (const std::optional<reference::Row> &row : reference::catalogueLines(catalogue)) {
        // A line the reference could not parse comes back without a row. It is neither listed nor
        // counted in the total.
        if (!row) continue;
        const std::string fields[7] = {asCompared(row->title),
                                       asCompared(row->titleReading1),
                                       asCompared(row->titleReading2),
                                       asCompared(row->artist),
                                       asCompared(row->artistReading1),
                                       asCompared(row->artistReading2),
                                       asCompared(row->memo)};
        // The criteria are joined by "and", and an empty one is met by any song. Criterion i is
        // looked for in fields[i], so the order of that array has to follow the numbering of the
        // criteria, with the memo seventh.
        bool meets = true;
        for (int i = 0; i < 7; ++i)
            meets = meets && (criteria[i].empty() || reference::occurs(fields[i], criteria[i]));
        // Collects the machines that were asked for, have a number for this song and, when a
        // number was typed, have that very number. A mask left at 0 drops the song, which is why a
        // query with no machines finds nothing.
        std::uint16_t machines = 0;
        for (int m = 0; m < td::machineCount; ++m) {
            const std::string &n = row->numbers[static_cast<std::size_t>(m)];
            if (!(q.machines & bit(m)) || n.empty()) continue;
            // Folded numbers compare without regard to where the hyphens stand: 12-3456 finds
            // 1234-56. Under the exact rule the two strings must be identical, so 123456 does not
            // find it.
            if (!number.empty() &&
                (folded ? reference::foldNumber(n) != reference::foldNumber(number) : n != number))
                continue;
            machines |= bit(m);
        }
        // With no box text each song has rank 0, and the stable sort below then leaves the answer
        // in catalogue order.
        int rank = 0;
        if (!box.empty()) {
            // title; its readings; artist; its readings: starts, then holds.
            const std::vector<std::vector<int>> groups = {{0}, {1, 2}, {3}, {4, 5}};
            // -1 means that no text was found yet. The loop ends at the first group with a hit, so
            // a text inside the title (rank 1) wins over one that starts the artist (rank 4). A
            // hit inside an artist reading is group 3 with best 1, so 2 * 3 + 1 = 7, the last
            // rank. A song still at -1 is left out.
            rank = -1;
            for (std::size_t g = 0; g < groups.size() && rank < 0; ++g) {
                // 0 is a start, 1 a hit further in, 2 no hit. The smallest over the group's
                // columns and the box's texts counts: for KOI BEAT 2 the text コイ alone reaches
                // only the reading (rank 2), but with koi also in the box the title starts with it
                // and the rank is 0.
                int best = 2;
                for (int f : groups[g])
                    for (const std::string &t : box)
                        best = std::min(best, startsColumn(fields[f], t)        ? 0
                                              : reference::occurs(fields[f], t) ? 1
                                                                                : 2);
                if (best < 2) rank = 2 * static_cast<int>(g) + best;
            }
        }
        if (meets && machines != 0 && rank >= 0) all.push_back({*row, rank, machines});
    }
    // The sort must be stable: songs of equal rank stay in catalogue order, which is part of the
    // answer being checked.
    std::stable_sort(all.begin(), all.end(),
                     [](const Listed &a, const Listed &b) { return a.rank < b.rank; });
    Answer out;
    // The total counts the songs before offset and limit are applied. With exactly the limit's
    // number of songs it is exact and atLeast is false; one song more leaves the total as it was
    // and sets atLeast.
    out.total = std::min(all.size(), td::exactTotalLimit);
    out.atLeast = all.size() > td::exactTotalLimit;
    // With 11 songs, offset 9 and limit 5 this lists songs 9 and 10, counted from 0. An offset
    // past the end lists none, while the total stays 11.
    for (std::size_t i = q.offset; i < all.size() && i < q.offset + q.limit; ++i)
        out.songs.push_back(all[i]);
    return out;
}

// --- The small fixture: each song where one rank puts it. ---

Song song(const char *title, const char *reading, const char *reading2, const char *artist,
          const char *artistReading, const char *artistReading2, std::uint16_t machines) {
    Song s;
    // Columns are stored in Shift-JIS between quotes, so a missing reading becomes a pair of
    // quotes, not an empty field.
    auto quoted = [](const char *t) { return "\"" + sjis(t) + "\""; };
    s.title = quoted(title);
    s.titleReading1 = quoted(reading);
    s.titleReading2 = quoted(reading2);
    s.artist = quoted(artist);
    s.artistReading1 = quoted(artistReading);
    s.artistReading2 = quoted(artistReading2);
    // Songs of this fixture share one number per machine, so a number criterion singles out a
    // machine, not a song: 1234-56 finds each song that is on dam.
    if (machines & bit(dam)) s.numbers[dam] = "1234-56";
    if (machines & bit(joy)) s.numbers[joy] = "5001";
    if (machines & bit(other)) s.numbers[other] = "777";
    s.memo = sjis("メモ");
    return s;
}

// The mask is 2 | 4 = 6. It leaves out bit(other), so a song that is only on that machine stays
// out of the cases that ask for both.
const std::uint16_t both = bit(dam) | bit(joy);

// The songs stand deliberately out of rank order: the first has rank 4 for こい and the second rank
// 0. An answer that merely kept catalogue order would fail.
std::string smallCatalogue() {
    const Song songs[] = {
        song("さくら", "サクラ", "", "こいぬ", "コイヌ", "", both),             // artist starts
        song("こいのうた", "コイノウタ", "", "はるか", "ハルカ", "", both),     // title starts
        song("はつこい", "ハツコイ", "", "こいずみ", "コイズミ", "", bit(dam)), // title holds
        song("恋", "コイ", "", "春", "ハル", "", bit(joy)), // title reading starts
        song("あいのうた", "アイノウタ", "アイコイ", "空", "ソラ", "", both), // its second holds
        song("ゆき", "ユキ", "", "南", "ミナミ", "ミコイ", both),         // artist reading holds
        song("かぜ", "カゼ", "", "はなこいし", "ハナコイシ", "", both),   // artist holds
        song("そら", "ソラ", "", "空子", "コイソラ", "", both),           // artist reading starts
        song("こいごころ", "コイゴコロ", "", "ゆう", "ユウ", "", both),   // title starts, later
        song("こいびと", "コイビト", "", "ゆう", "ユウ", "", bit(other)), // no room machine
        song("KOI BEAT 2", "コイビート", "", "ゆう", "ユウ", "", both),   // Latin title
        song("ｺｲﾊﾞﾅ", "ｺｲﾊﾞﾅ", "", "ゆう", "ユウ", "", both),             // half-width kana
    };
    std::string t;
    for (const Song &s : songs)
        t += line(s);
    return t;
}

// One query and the answer it should get. Titles are written without the quotes of the stored
// column, and the total is that of all songs found, whatever the limit and offset let through.
struct Case {
    const char *name;
    std::vector<const char *> box; // UTF-8
    int criterion;                 // 0: none
    const char *criterionText;     // UTF-8
    std::uint16_t machines;
    td::MatchRule rule;
    std::size_t limit, offset;
    std::vector<const char *> titles; // in the answer's order
    std::size_t total;
    bool romaji = false; // the box's one text with its romaji readings
};

constexpr auto folded = td::MatchRule::folded;
constexpr auto exact = td::MatchRule::exact;

// clang-format off
const Case cases[] = {
    {"every rank in its order, catalogue order within one", {"こい"}, 0, "", both, folded, 50, 0,
     {"こいのうた", "こいごころ", "ｺｲﾊﾞﾅ", "はつこい", "恋", "KOI BEAT 2", "あいのうた", "さくら",
      "かぜ", "そら", "ゆき"}, 11},
    {"kana and widths fold together", {"ｺｲ"}, 0, "", both, folded, 50, 0,
     {"こいのうた", "こいごころ", "ｺｲﾊﾞﾅ", "はつこい", "恋", "KOI BEAT 2", "あいのうた", "さくら",
      "かぜ", "そら", "ゆき"}, 11},
    {"exact: hiragana only", {"こい"}, 0, "", both, exact, 50, 0,
     {"こいのうた", "こいごころ", "はつこい", "さくら", "かぜ"}, 5},
    {"a song is ranked by its best text", {"koi", "コイ"}, 0, "", both, folded, 50, 0,
     {"こいのうた", "こいごころ", "KOI BEAT 2", "ｺｲﾊﾞﾅ", "はつこい", "恋", "あいのうた", "さくら",
      "かぜ", "そら", "ゆき"}, 11},
    {"Latin text in any case", {"Koi"}, 0, "", both, folded, 50, 0, {"KOI BEAT 2"}, 1},
    {"the box and a criterion both", {"こい"}, 4, "はるか", both, folded, 50, 0,
     {"こいのうた"}, 1},
    {"a criterion alone: catalogue order", {}, 5, "ユウ", both, folded, 50, 0,
     {"こいごころ", "KOI BEAT 2", "ｺｲﾊﾞﾅ"}, 3},
    {"leading quote anchors at the column's start", {}, 1, "\"こい", both, exact, 50, 0,
     {"こいのうた", "こいごころ"}, 2},
    {"trailing quote anchors at its end", {}, 1, "こい\"", both, exact, 50, 0, {"はつこい"}, 1},
    {"a quoted box text starts the column", {"\"こい"}, 0, "", both, exact, 50, 0,
     {"こいのうた", "こいごころ", "さくら", "はつこい"}, 4},
    {"one machine narrows the songs", {"こい"}, 0, "", bit(joy), folded, 50, 0,
     {"こいのうた", "こいごころ", "ｺｲﾊﾞﾅ", "恋", "KOI BEAT 2", "あいのうた", "さくら", "かぜ", "そら",
      "ゆき"}, 10},
    {"a song only on a machine not asked for", {"こいび"}, 0, "", both, folded, 50, 0,
     {"KOI BEAT 2"}, 1},
    {"the same asked for", {"こいび"}, 0, "", bit(other), folded, 50, 0, {"こいびと"}, 1},
    {"number exact", {}, 8, "1234-56", both, exact, 50, 0,
     {"さくら", "こいのうた", "はつこい", "あいのうた", "ゆき", "かぜ", "そら", "こいごころ",
      "KOI BEAT 2", "ｺｲﾊﾞﾅ"}, 10},
    {"number exact without hyphens finds nothing", {}, 8, "123456", both, exact, 50, 0, {}, 0},
    {"number folded without hyphens", {"うた"}, 8, "12-3456", both, folded, 50, 0,
     {"こいのうた", "あいのうた"}, 2},
    {"limit", {"こい"}, 0, "", both, folded, 3, 0, {"こいのうた", "こいごころ", "ｺｲﾊﾞﾅ"}, 11},
    {"offset across ranks", {"こい"}, 0, "", both, folded, 4, 2,
     {"ｺｲﾊﾞﾅ", "はつこい", "恋", "KOI BEAT 2"}, 11},
    {"offset at the end", {"こい"}, 0, "", both, folded, 5, 9, {"そら", "ゆき"}, 11},
    {"offset past the end", {"こい"}, 0, "", both, folded, 5, 40, {}, 11},
    {"no machines", {"こい"}, 0, "", 0, folded, 50, 0, {}, 0},
    {"a text no column holds", {"こいこい"}, 0, "", both, folded, 50, 0, {}, 0},
    {"a title longer than the finder's slot", {}, 1, "ああああああああああああああああああああ",
     both, exact, 50, 0, {}, 0},
    {"nothing typed: every song", {}, 0, "", bit(other), exact, 50, 0, {"こいびと"}, 1},
    {"romaji finds its kana", {"koi"}, 0, "", both, folded, 50, 0,
     {"こいのうた", "こいごころ", "KOI BEAT 2", "ｺｲﾊﾞﾅ", "はつこい", "恋", "あいのうた", "さくら",
      "かぜ", "そら", "ゆき"}, 11, true},
    {"romaji in capitals", {"SAKURA"}, 0, "", both, folded, 50, 0, {"さくら"}, 1, true},
    {"romaji in Kunrei spelling", {"hanakoisi"}, 0, "", both, folded, 50, 0, {"かぜ"}, 1, true},
    {"a text that is no romaji", {"BEAT 2"}, 0, "", both, folded, 50, 0, {"KOI BEAT 2"}, 1, true},
};
// clang-format on

td::RoomQuery queryOf(const Case &c) {
    td::RoomQuery q;
    for (const char *t : c.box)
        q.anyText.push_back(sjis(t));
    // Replaces the single typed text with the list boxTexts makes of it. A romaji case therefore
    // needs a text in its box; at() throws when there is none.
    if (c.romaji) q.anyText = td::boxTexts(q.anyText.at(0));
    // Criteria are numbered from 1 in the cases and from 0 in the query, so case number 8, the
    // song number, goes to index 7.
    if (c.criterion) q.criteria[c.criterion - 1] = sjis(c.criterionText);
    q.machines = c.machines;
    q.rule = c.rule;
    q.limit = c.limit;
    q.offset = c.offset;
    return q;
}

TEST(RoomSearch, CasesOverTheSmallCatalogue) {
    // Padded over several pages so that the parts split it.
    std::string t;
    const std::string songs = smallCatalogue();
    // Filler runs up to 3000 bytes into the first page, then into the second, where the songs go
    // in, and then into the third. The songs thus have filler on both sides, and a part of one
    // page may hold none of them.
    for (std::size_t p = 0; p < 3; ++p) {
        fillTo(t, p * page + 3000);
        if (p == 1) t += songs;
    }
    const Held held(t);
    for (const Case &c : cases) {
        const td::RoomQuery q = queryOf(c);
        for (const Split &split : splits) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(split.threads) +
                         ", pages a part " + std::to_string(split.pagesPerPart));
            const td::RoomAnswer a = searchFor(split).find(held.view(), q);
            std::vector<std::string> titles;
            for (const td::RoomSong &s : a.songs)
                titles.push_back(utf8(text(s.line.title)));
            std::vector<std::string> wanted;
            // The stored title keeps its quotes, so they are put around the expected one before
            // comparing.
            for (const char *w : c.titles)
                wanted.push_back("\"" + std::string(w) + "\"");
            EXPECT_EQ(titles, wanted);
            EXPECT_EQ(a.total, c.total);
            EXPECT_FALSE(a.totalAtLeast);
        }
    }
}

TEST(RoomSearch, RanksAndMachinesOfEachSong) {
    const Held held(smallCatalogue());
    td::RoomQuery q;
    q.anyText = {sjis("こい")};
    q.machines = bit(dam) | bit(joy);
    q.rule = folded;
    const td::RoomAnswer a = searchFor(splits[0]).find(held.view(), q);
    std::vector<std::pair<int, std::uint16_t>> got;
    for (const td::RoomSong &s : a.songs)
        got.emplace_back(static_cast<int>(s.rank), s.machines);
    // Eleven songs cover the ranks 0 to 7, with the one song missing from joy at rank 1 and the
    // one missing from dam at the first rank 2. The masks show the machines that the song is on,
    // not just those asked for.
    const std::vector<std::pair<int, std::uint16_t>> wanted = {
        {0, both}, {0, both}, {0, both}, {1, bit(dam)}, {2, bit(joy)}, {2, both},
        {3, both}, {4, both}, {5, both}, {6, both},     {7, both}};
    EXPECT_EQ(got, wanted);
    // With a number, only the machines whose number it is.
    q.criteria[7] = "5001";
    const td::RoomAnswer n = searchFor(splits[0]).find(held.view(), q);
    // Without this the loop below would pass on an empty answer without checking anything.
    ASSERT_FALSE(n.songs.empty());
    for (const td::RoomSong &s : n.songs)
        EXPECT_EQ(s.machines, bit(joy));
}

TEST(RoomSearch, TotalIsExactUpToItsLimitThenAtLeast) {
    // The two sizes stand on either side of the switch: both report the same total, and only the
    // second sets totalAtLeast.
    for (const std::size_t songs : {td::exactTotalLimit, td::exactTotalLimit + 1}) {
        std::string t;
        Song s;
        s.numbers[dam] = "1";
        const std::string l = line(s);
        for (std::size_t i = 0; i < songs; ++i)
            t += l;
        const Held held(t);
        td::RoomQuery q;
        q.criteria[0] = "t";
        q.machines = bit(dam);
        q.limit = 2;
        // The offset points at the last song, so a limit of 2 still gives one row. In the second
        // run that offset equals the reported total, which checks that songs past the capped total
        // can still be listed.
        q.offset = songs - 1;
        const td::RoomAnswer a = searchFor(splits[5]).find(held.view(), q);
        EXPECT_EQ(a.total, td::exactTotalLimit);
        EXPECT_EQ(a.totalAtLeast, songs > td::exactTotalLimit);
        EXPECT_EQ(a.songs.size(), 1u);
    }
}

// Queries at once share the pool's threads (a caller works on the older
// queries while its own waits); each must still get its own answer, and one
// on a catalogue being replaced its own catalogue's, whatever the parts.
TEST(RoomSearch, CallersAtOnceEachGetTheirOwnAnswer) {
    catgen::Options options;
    options.songs = 3000;
    // Two different catalogues, so that an answer drawn from the wrong one shows up as a
    // difference. They are only read from here on, which lets the callers share them without a
    // lock.
    const Held held[] = {Held(catgen::generateCatalogue(options).substr(140)),
                         Held(catgen::generateCatalogue({.seed = 2, .songs = 2000}))};
    const char *texts[] = {"あ", "こい", "ka", "の", "ン", "さ"};
    std::vector<td::RoomQuery> queries;
    for (const char *t : texts) {
        td::RoomQuery q;
        q.anyText = td::boxTexts(sjis(t));
        // The lowest ten bits are set, which asks for machines 0 to 9.
        q.machines = 0x3FF;
        q.rule = folded;
        q.limit = 20;
        queries.push_back(q);
    }
    // The expected answers, one list for each catalogue, are worked out before any caller starts,
    // by the single-threaded searcher with one query at a time.
    std::vector<Answer> alone[2];
    for (int c = 0; c < 2; ++c)
        for (const td::RoomQuery &q : queries)
            alone[c].push_back(answerOf(searchFor(splits[0]).find(held[c].view(), q)));
    for (const std::size_t pagesPerPart : {1, 0}) {
        // Four threads are requested for eight callers, so queries have to overlap. The searcher
        // is declared before the callers and they are joined inside the same block, so it outlives
        // their use of it.
        td::RoomSearch shared(4, pagesPerPart);
        std::vector<std::thread> callers;
        // Each caller adds to its own element, so no lock is needed, and the counts are checked
        // once all callers are joined.
        std::vector<int> wrong(8, 0);
        // The caller's number c is captured by value because the loop goes on changing it while
        // the threads run. The rest is captured by reference, which holds because the joins come
        // before the end of the block.
        for (std::size_t c = 0; c < wrong.size(); ++c)
            callers.emplace_back([&, c] {
                for (int round = 0; round < 30; ++round) {
                    // In the same round neighbouring callers ask different queries, and over 30
                    // rounds a caller goes through the six queries five times.
                    const std::size_t i = (c + static_cast<std::size_t>(round)) % queries.size();
                    // Every third caller reads the other catalogue.
                    const std::size_t k = c % 3 == 2 ? 1 : 0;
                    if (answerOf(shared.find(held[k].view(), queries[i])) != alone[k][i])
                        ++wrong[c];
                }
            });
        for (std::thread &t : callers)
            t.join();
        EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0)) << pagesPerPart << " pages a part";
    }
    // Guards the comparison above: if the queries found nothing, mixed-up answers would be equally
    // empty and would pass as correct.
    for (const Answer &a : alone[0])
        EXPECT_GT(a.total, 0u);
}

// --- Page and part edges: against the reference, every split. ---

void expectLikeTheReference(const std::string &catalogue, const td::RoomQuery &q,
                            const std::string &what) {
    // The reference's answer does not depend on the split, so it is worked out once. The first
    // split that differs is reported with both answers and ends the check, so one fault does not
    // repeat itself for the remaining ways.
    const Answer wanted = referenceFind(catalogue, q);
    const Held held(catalogue);
    for (const Split &split : splits) {
        const Answer got = answerOf(searchFor(split).find(held.view(), q));
        if (got == wanted) continue;
        ADD_FAILURE() << what << ", threads " << split.threads << ", pages a part "
                      << split.pagesPerPart << "\nwanted " << describe(wanted) << "got "
                      << describe(got);
        return;
    }
}

Song wantedSong(const char *title) {
    // Only the title varies. The song is on both machines, so it passes the mask of boxQuery and
    // the title alone decides whether a longer text such as こいう finds it.
    Song s = song(title, "コイ", "", "はるか", "ハルカ", "", both);
    return s;
}

td::RoomQuery boxQuery(const char *t, td::MatchRule rule) {
    td::RoomQuery q;
    q.anyText = {sjis(t)};
    q.machines = both;
    q.rule = rule;
    return q;
}

TEST(RoomSearchEdges, LineCutByAPageEdgeAtEveryByte) {
    const std::string l = line(wantedSong("こいうた"));
    // inFirst is how many of the line's bytes lie before the page edge. At 0 the line starts on
    // the edge, at l.size() its last byte is the page's last, and the values between cut it at
    // each byte, also in the middle of a two-byte character.
    for (std::size_t inFirst = 0; inFirst <= l.size(); ++inFirst) {
        std::string t;
        fillTo(t, page - inFirst);
        t += l;
        fillTo(t, 2 * page + 100);
        t += line(wantedSong("こいうた2")); // one more after the next edge
        fillTo(t, 3 * page + 50);
        for (const td::MatchRule rule : {exact, folded}) {
            const td::RoomQuery q = boxQuery("こいう", rule);
            expectLikeTheReference(t, q, "cut after " + std::to_string(inFirst) + " bytes");
            const Held held(t);
            // Besides agreeing with the reference, the search must find exactly the two wanted
            // lines. This catches a cut line that both of them miss.
            EXPECT_EQ(searchFor(splits[2]).find(held.view(), q).total, 2u) << inFirst;
        }
    }
}

TEST(RoomSearchEdges, ZeroBytesHideTheRestOfTheirPage) {
    const std::string l = line(wantedSong("こいうた"));
    // A zero inside a wanted line, inside a filler line, just after a line
    // feed, at a page's first byte; the hidden bytes hold wanted lines.
    for (const std::size_t zeroAt : {std::size_t{40}, std::size_t{3000}, std::size_t{0}}) {
        // Both places make the first wanted line cross the page edge, with 60 or just 2 of its
        // bytes before it.
        for (const std::size_t lineAt : {std::size_t{page - 60}, std::size_t{page - 2}}) {
            std::string t;
            fillTo(t, lineAt);
            t += l;
            fillTo(t, page + 2000);
            // Counted from the start of the second wanted line, which is appended next: 0 hits its
            // first byte, just after a line feed, and 40 lies 40 bytes further on.
            const std::size_t zero = page + 2000 + zeroAt;
            t += l; // hidden when the zero comes before it
            fillTo(t, 2 * page + 500);
            t += l;
            fillTo(t, 3 * page + 7);
            // The zeros overwrite bytes once the whole text is built, so the lines keep the
            // positions chosen above.
            t[zero] = '\0';
            if (zeroAt == 0) t[page] = '\0'; // the second page's text hidden whole
            for (const td::MatchRule rule : {exact, folded})
                expectLikeTheReference(t, boxQuery("こいう", rule),
                                       "zero at " + std::to_string(zeroAt) + ", line at " +
                                           std::to_string(lineAt));
        }
    }
}

TEST(RoomSearchEdges, LinesOverAPageAndEmptyPages) {
    Song longOne = wantedSong("こいうた");
    longOne.memo = std::string(page + 300, 'm'); // no line feed on the page after it starts
    std::string t;
    // The long line starts 100 bytes before the first edge and is longer than page + 300, so it
    // ends beyond 2 * page + 200 and covers the second page completely.
    fillTo(t, page - 100);
    t += line(longOne);
    t += line(wantedSong("こいのうた"));
    // Filling up to an exact page edge makes the zeros that follow cover one whole page instead of
    // parts of two.
    fillTo(t, 3 * page);
    t += std::string(page, '\0'); // a page with no text
    t += line(wantedSong("こいごころ"));
    // Leaves one byte of the fifth page free for the line feed below, so the next wanted line
    // starts exactly on an edge.
    fillTo(t, 5 * page - 1);
    t += "\n"; // a bare line feed ends a page
    t += line(wantedSong("こいこい"));
    // The catalogue ends in the middle of a line, 40 bytes in, so the search and the reference
    // must agree on what an unfinished last line counts for.
    t += line(wantedSong("last, no line feed")).substr(0, 40);
    for (const td::MatchRule rule : {exact, folded}) {
        expectLikeTheReference(t, boxQuery("こい", rule), "box");
        // With neither a box nor a criterion nothing but the machines selects, so the way the text
        // is divided into lines is compared without any text to look for.
        td::RoomQuery everyLine;
        everyLine.machines = both;
        everyLine.rule = rule;
        expectLikeTheReference(t, everyLine, "no text");
    }
}

// --- Generated catalogues against the reference. ---

// A text of up to three whole characters from inside a quoted column.
std::string pieceOf(const std::string &column, std::mt19937_64 &random) {
    // Collects where each character starts, stepping over two bytes after a lead byte, and then
    // the closing quote's position as an end mark. For ab in quotes that gives 1, 2 and 3. A
    // column with nothing between its quotes yields the end mark alone, and the result is empty.
    std::vector<std::size_t> starts;
    for (std::size_t i = 1; i + 1 < column.size();) {
        starts.push_back(i);
        i += platform::isSjisLead(static_cast<unsigned char>(column[i])) ? 2 : 1;
    }
    starts.push_back(column.size() - 1);
    if (starts.size() < 2) return {};
    // The end mark is left out as a starting point, and the end lies one to three characters
    // further on, held to the end mark. The piece therefore has at least one character.
    const std::size_t from = random() % (starts.size() - 1);
    const std::size_t to = std::min(starts.size() - 1, from + 1 + random() % 3);
    return column.substr(starts[from], starts[to] - starts[from]);
}

// Under the sanitizers, whose build runs every test again for memory faults,
// one catalogue of the three, so that it does not hold up the whole run.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t generatedCatalogues = 1;
#else
constexpr std::uint64_t generatedCatalogues = 3;
#endif

TEST(RoomSearchDifferential, GeneratedCataloguesLikeTheReference) {
    // A fixed seed and plain remainders give the same queries on each run, so the seed and round
    // in a failure message are enough to find the case again.
    std::mt19937_64 random(20270102);
    for (std::uint64_t seed = 1; seed <= generatedCatalogues; ++seed) {
        catgen::Options options;
        options.seed = seed;
        options.songs = 2500;
        options.oddLinesPerThousand = 20;
        std::string t = catgen::generateCatalogue(options).substr(140);
        // Zero bytes here and there, as a damaged file may hold.
        for (int i = 0; i < 3; ++i)
            t[random() % t.size()] = '\0';
        // Rows are gathered after the zero bytes are written, so the queries below are built from
        // songs the reference can still read.
        std::vector<reference::Row> rows;
        for (const std::optional<reference::Row> &r : reference::catalogueLines(t))
            if (r) rows.push_back(*r);
        ASSERT_GT(rows.size(), 1000u);
        for (int round = 0; round < 60; ++round) {
            // The box texts, the criterion and the number of a query all come from this one row,
            // so a query that combines them still has a song that can meet it.
            const reference::Row &r = rows[random() % rows.size()];
            td::RoomQuery q;
            q.rule = random() % 2 ? folded : exact;
            const std::string *columns[] = {&r.title,  &r.titleReading1,  &r.titleReading2,
                                            &r.artist, &r.artistReading1, &r.artistReading2};
            // None, one or two texts. A piece taken from an empty reading is itself empty, which
            // also tries out the rule that empty box texts do not count.
            const int texts = static_cast<int>(random() % 3);
            for (int i = 0; i < texts; ++i)
                q.anyText.push_back(pieceOf(*columns[random() % 6], random));
            if (random() % 3 == 0) {
                const int c = static_cast<int>(random() % 6);
                q.criteria[c] = pieceOf(*columns[c], random);
            }
            // The row may have no number on the machine drawn. The criterion is then empty and
            // does not restrict anything.
            if (random() % 5 == 0) q.criteria[7] = r.numbers[random() % 10];
            // Any choice of the ten lowest bits, including 0, for which the answer must be empty.
            q.machines = static_cast<std::uint16_t>(random() % 1024);
            q.limit = 1 + random() % 60;
            q.offset = random() % 3 == 0 ? random() % 200 : 0;
            std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            expectLikeTheReference(t, q, what);
        }
    }
}

} // namespace
