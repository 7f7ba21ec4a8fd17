// The room's index gives exactly the scan's answer: the same songs, ranks,
// machines, order, total and offsets, for crafted edge cases and for random
// queries over generated catalogues; and it answers the queries it can
// narrow itself, not by falling back to the scan.
#include "search/room_index.h"

#include "devtools/catalogue_gen.h"
#include "platform/codeset.h"
#include "search/match.h"
#include "search/parser.h"
#include "search/room_search.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

constexpr auto folded = td::MatchRule::folded;
constexpr auto exact = td::MatchRule::exact;
constexpr std::uint16_t bit(int machine) {
    return static_cast<std::uint16_t>(1u << machine);
}
constexpr int dam = 1, joy = 2;
// Every machine: the index keeps the counts of characters and pairs on them.
constexpr std::uint16_t everyMachine = 0x3FF;

// A catalogue's text with the zero byte that follows it in memory.
struct Held {
    std::string bytes;
    explicit Held(const std::string &text) : bytes(text) { bytes.push_back('\0'); }
    td::CatalogueView view() const { return {bytes.data(), bytes.size() - 1}; }
};

template <std::size_t N> std::string text(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// Everything an answer says, one line a song.
std::string describe(const td::RoomAnswer &a) {
    std::ostringstream out;
    out << "total " << a.total << (a.totalAtLeast ? "+" : "") << "\n";
    for (const td::RoomSong &s : a.songs) {
        const td::CatalogueLine &l = s.line;
        out << static_cast<int>(s.rank) << " " << s.machines << " " << text(l.title) << ","
            << text(l.titleReading1) << "," << text(l.titleReading2) << "," << text(l.artist) << ","
            << text(l.artistReading1) << "," << text(l.artistReading2) << "," << text(l.memo);
        for (const auto &n : l.numbers)
            out << "," << text(n);
        out << "\n";
    }
    return out.str();
}

struct Indexed {
    Held held;
    td::RoomSearch search;
    td::RoomIndex index;
    Indexed(const std::string &t, int threads, td::IndexShape shape)
        : held(t), search(threads, 1),
          index(held.view(), search.linePositions(held.view()), search.pool(), shape) {}
};

// Songs built in pieces of a few, kept as bitmaps from one song, from a few,
// or as made; every pair kept, those of characters in two songs or more, or
// as made (none at this size: every pair is implied by its characters); a
// character's set shared by its places wherever it can be, or as made (none
// at this size).
const td::IndexShape shapes[] = {{.chunkSongs = 3, .bitmapFrom = 1, .pairFrom = 0, .shareFrom = 1},
                                 {.chunkSongs = 7, .bitmapFrom = 3, .pairFrom = 2, .shareFrom = 1},
                                 {}};

// The index's answer is the scan's; whether it came from the index.
bool expectLikeTheScan(Indexed &c, const td::RoomQuery &q, const std::string &what) {
    const td::RoomAnswer scanned = c.search.find(c.held.view(), q);
    const td::RoomAnswer indexed = c.search.find(c.held.view(), q, &c.index);
    EXPECT_FALSE(scanned.byIndex);
    EXPECT_EQ(describe(indexed), describe(scanned)) << what;
    return indexed.byIndex;
}

Song song(const char *title, const char *reading, const char *artist, const char *artistReading,
          std::uint16_t machines, const char *number = "1234-56") {
    Song s;
    auto quoted = [](const char *t) { return "\"" + sjis(t) + "\""; };
    s.title = quoted(title);
    s.titleReading1 = quoted(reading);
    s.artist = quoted(artist);
    s.artistReading1 = quoted(artistReading);
    if (machines & bit(dam)) s.numbers[dam] = number;
    if (machines & bit(joy)) s.numbers[joy] = "5001";
    s.memo = sjis("メモ");
    return s;
}

std::string edgeCatalogue() {
    const std::uint16_t both = bit(dam) | bit(joy);
    std::vector<Song> songs = {
        song("こいのうた", "コイノウタ", "はるか", "ハルカ", both),
        song("アイコイ", "アイコイ", "こい", "コイ", bit(dam)),
        song("ｶﾞｯｺｳ", "ｶﾞｯｺｳ", "カ行", "カギョウ", both, "９０１２－３４"),
        song("カッコウ", "カッコウ", "ガ行", "ガギョウ", both, "90-1234"),
        song("ＬＯＶＥ　ＳＯＮＧ", "ラブソング", "Love", "ラブ", both),
        song("A\"B", "エービー", "\"", "", both),
        song("恋の歌", "コイノウタ", "恋子", "コイコ", bit(joy)),
        // Both pairs of こいの, not the three together.
        song("こいといの", "コイトイノ", "", "", bit(dam)), song("ーーー", "", "", "", both, "---"),
        song("歌", "ウタ", "", "", 0), // on no machine: never listed
    };
    // A title cut by the parser, without its closing quote.
    Song cut = song("ああああああああああああああああああああああ", "アア", "", "", both);
    songs.push_back(cut);
    // A title column without its opening quote.
    Song bare = song("x", "", "", "", both);
    bare.title = sjis("こいびと\"");
    songs.push_back(bare);
    std::string t;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        // Spread over pages, some lines across a page edge.
        fillTo(t, i * page + (i % 3 == 0 ? page - 30 : 200));
        t += line(songs[i]);
    }
    // Pages of zero bytes: the songs on each side lie more than 64 KiB apart.
    fillTo(t, (t.size() / page + 1) * page);
    t += std::string(5 * page - 1, '\0') + '\n';
    t += line(song("こいのうたふたたび", "コイノウタフタタビ", "はるか", "ハルカ", both));
    // A zero byte hides the rest of its page, songs included.
    std::string hidden = line(song("こいかくれ", "コイカクレ", "", "", both));
    fillTo(t, t.size() + 200);
    t += '\0' + hidden;
    return t;
}

struct Case {
    const char *name;
    std::vector<const char *> box; // UTF-8
    int criterion;                 // 0: none
    const char *criterionText;     // UTF-8
    std::uint16_t machines;
    td::MatchRule rule;
    bool byIndex; // the sets narrow it: no scan
};

// clang-format off
const Case cases[] = {
    {"one character", {"こ"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"two characters: the count from the sets", {"こい"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"three characters: each candidate matched", {"こいの"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"half-width with its voiced mark is one character", {"ガッ"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"a kana without its mark finds no voiced one", {"カッ"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"full-width Latin folds to ASCII, case aside", {"love s"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"a quote inside a title", {"A\"B"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"a quote alone", {"\""}, 0, "", bit(dam) | bit(joy), folded, true},
    {"a leading quote anchors", {}, 1, "\"こい", bit(dam) | bit(joy), folded, true},
    {"a trailing quote anchors", {}, 1, "こい\"", bit(dam) | bit(joy), folded, true},
    {"a column without its opening quote starts with the text", {"こいび"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"a title cut without its closing quote", {"ああ"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"the box and an artist", {"こい"}, 4, "はる", bit(dam) | bit(joy), folded, true},
    {"a reading criterion", {}, 2, "コイ", bit(dam) | bit(joy), folded, true},
    {"a number without its hyphens", {}, 8, "901234", bit(dam) | bit(joy), folded, true},
    {"a number of hyphens only", {}, 8, "-", bit(dam) | bit(joy), folded, true},
    {"one machine", {"こい"}, 0, "", bit(joy), folded, true},
    {"machines alone: every song on them", {}, 0, "", bit(dam), folded, true},
    {"no machine", {"こい"}, 0, "", 0, folded, false},
    {"the memo alone is scanned", {}, 7, "メモ", bit(dam) | bit(joy), folded, false},
    {"the exact rule is scanned", {"こい"}, 0, "", bit(dam) | bit(joy), exact, false},
    {"a text ending in a lead byte", {"こ+lead"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"nothing holds it", {"ぬぬ"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"long-vowel marks", {"ーー"}, 0, "", bit(dam) | bit(joy), folded, true},
    {"one character's kept count", {"こ"}, 0, "", everyMachine, folded, true},
    {"a pair's kept count", {"こい"}, 0, "", everyMachine, folded, true},
    {"a kept count leaves out a song on no machine", {"歌"}, 0, "", everyMachine, folded, true},
    {"a kept count is of one text, not its other spellings", {"こ", "コ"}, 0, "", everyMachine, folded, true},
    {"a kept count with a criterion beside it", {"こい"}, 4, "はる", everyMachine, folded, true},
};
// clang-format on

TEST(RoomIndex, EdgeCasesAnswerAsTheScan) {
    const std::string catalogue = edgeCatalogue();
    for (const td::IndexShape &shape : shapes) {
        const int threads = shape.chunkSongs == 3 ? 1 : 3;
        Indexed c(catalogue, threads, shape);
        for (const Case &k : cases)
            for (const std::size_t offset : {0, 1, 3})
                for (const std::size_t limit : {1, 2, 50}) {
                    td::RoomQuery q;
                    for (const std::string t : k.box)
                        // "+lead": a lone lead byte after the text.
                        q.anyText.push_back(t.ends_with("+lead")
                                                ? sjis(t.substr(0, t.size() - 5)) + '\x83'
                                                : sjis(t));
                    if (k.criterion) q.criteria[k.criterion - 1] = sjis(k.criterionText);
                    q.machines = k.machines;
                    q.rule = k.rule;
                    q.limit = limit;
                    q.offset = offset;
                    const std::string what =
                        std::string(k.name) + ", chunks of " + std::to_string(shape.chunkSongs) +
                        ", offset " + std::to_string(offset) + ", limit " + std::to_string(limit);
                    const bool indexed = expectLikeTheScan(c, q, what);
                    if (k.machines != 0) {
                        EXPECT_EQ(indexed, k.byIndex) << what;
                    }
                }
    }
}

TEST(RoomIndex, RomajiReadingsAnswerAsTheScan) {
    Indexed c(edgeCatalogue(), 2, shapes[1]);
    for (const char *typed : {"koi", "koino", "ko", "gakkou", "kakkou", "k"}) {
        td::RoomQuery q;
        q.anyText = td::boxTexts(typed);
        q.machines = bit(dam) | bit(joy);
        q.rule = folded;
        EXPECT_TRUE(expectLikeTheScan(c, q, typed)) << typed;
    }
}

TEST(RoomIndex, PackedListsReadBackWhole) {
    std::vector<std::uint32_t> hundred(99);
    for (std::uint32_t i = 0; i < hundred.size(); ++i)
        hundred[i] = i;
    hundred.push_back((1u << 22) - 1);
    const struct {
        const char *name;
        std::size_t universe;
        std::vector<std::uint32_t> songs;
    } lists[] = {
        {"empty", 100, {}},
        {"one song, the first", 1, {0}},
        {"one song, the largest number", std::size_t{1} << 32, {0xFFFFFFFFu}},
        {"two at the universe's ends", std::size_t{1} << 32, {0, 0xFFFFFFFFu}},
        {"every song of the universe: no low bits", 5, {0, 1, 2, 3, 4}},
        {"a step over many words of high parts", std::size_t{1} << 22, hundred},
        {"low bits across bytes", 1000, {3, 77, 78, 500, 998, 999}},
    };
    // One after the other in one buffer, as the index keeps them.
    std::vector<std::uint8_t> packed;
    std::vector<std::size_t> at;
    for (const auto &list : lists) {
        at.push_back(packed.size());
        td::packSongs(list.songs, list.universe, packed);
    }
    packed.insert(packed.end(), 8, 0);
    for (std::size_t i = 0; i < std::size(lists); ++i) {
        const td::IndexedSongs songs = td::packedSongs(packed.data() + at[i], lists[i].universe);
        std::vector<std::uint32_t> back(songs.count);
        td::unpackSongs(songs, back.data());
        EXPECT_EQ(back, lists[i].songs) << lists[i].name;
    }
}

// Every number of every song finds the song among its bucket's, which a
// lookup reaches by stepping over the buckets before it.
TEST(RoomIndex, EveryNumberFindsItsSong) {
    catgen::Options options;
    options.seed = 4;
    options.songs = 3000;
    Indexed c(catgen::generateCatalogue(options), 2, {});
    char kept[td::lineKept + 1];
    std::size_t numbers = 0;
    for (std::uint32_t song = 0; song < c.index.songs(); ++song) {
        td::readSongLine(c.held.view(), c.index.position(song), kept);
        td::CatalogueLine l;
        td::parseCatalogueLine(kept, l);
        for (const auto &number : l.numbers) {
            if (text(number).empty()) continue;
            char bare[td::foldedRoom(sizeof number)];
            const td::IndexedSongs songs = c.index.number(td::foldNumber(text(number), bare));
            std::vector<std::uint32_t> each(songs.count);
            td::unpackSongs(songs, each.data());
            EXPECT_TRUE(std::binary_search(each.begin(), each.end(), song))
                << "song " << song << ", number " << text(number);
            ++numbers;
        }
    }
    EXPECT_GT(numbers, c.index.songs());
}

// A text of up to four whole characters from inside a quoted column.
std::string pieceOf(const std::string &column, std::mt19937_64 &random) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < column.size();) {
        starts.push_back(i);
        i += platform::isSjisLead(static_cast<unsigned char>(column[i])) ? 2 : 1;
    }
    starts.push_back(column.size());
    if (starts.size() < 2) return {};
    const std::size_t from = random() % (starts.size() - 1);
    const std::size_t to = std::min(starts.size() - 1, from + 1 + random() % 4);
    return column.substr(starts[from], starts[to] - starts[from]);
}

TEST(RoomIndex, GeneratedCataloguesAnswerAsTheScan) {
    std::mt19937_64 random(20270102);
    // The third is large enough that a rare key's songs stand more than
    // 16384 apart.
    const struct {
        std::uint64_t seed;
        std::size_t songs;
        td::IndexShape shape;
    } catalogues[] = {
        {1, 3000, {.chunkSongs = 500, .bitmapFrom = 40, .pairFrom = 40, .shareFrom = 1}},
        {2, 3000, {}},
        {3, 40000, {}}};
    for (const auto &[seed, songs, shape] : catalogues) {
        catgen::Options options;
        options.seed = seed;
        options.songs = songs;
        options.oddLinesPerThousand = 20;
        std::string t = catgen::generateCatalogue(options).substr(140);
        for (int i = 0; i < 3; ++i)
            t[random() % t.size()] = '\0';
        Indexed c(t, 4, shape);
        ASSERT_GT(c.index.songs(), songs * 2 / 3);
        // Columns of songs picked at random, to take the queries from.
        std::vector<td::CatalogueLine> picked;
        char kept[td::lineKept + 1];
        for (int i = 0; i < 200; ++i) {
            td::readSongLine(
                c.held.view(),
                c.index.position(static_cast<std::uint32_t>(random() % c.index.songs())), kept);
            picked.emplace_back();
            td::parseCatalogueLine(kept, picked.back());
        }
        int byIndex = 0;
        for (int round = 0; round < 300; ++round) {
            const td::CatalogueLine &l = picked[random() % picked.size()];
            const std::string columns[] = {text(l.title),          text(l.titleReading1),
                                           text(l.titleReading2),  text(l.artist),
                                           text(l.artistReading1), text(l.artistReading2)};
            td::RoomQuery q;
            q.rule = random() % 6 ? folded : exact;
            const int texts = static_cast<int>(random() % 3);
            for (int i = 0; i < texts; ++i)
                q.anyText.push_back(pieceOf(columns[random() % 6], random));
            if (random() % 3 == 0) {
                const int k = static_cast<int>(random() % 6);
                q.criteria[k] = pieceOf(columns[k], random);
            }
            if (random() % 6 == 0) q.criteria[7] = text(l.numbers[random() % 10]);
            q.machines = random() % 4 ? static_cast<std::uint16_t>(random() % 1024) : everyMachine;
            q.limit = 1 + random() % 60;
            q.offset = random() % 3 == 0 ? random() % 300 : 0;
            const std::string what =
                "seed " + std::to_string(seed) + " round " + std::to_string(round);
            byIndex += expectLikeTheScan(c, q, what);
        }
        // Most of them were the index's to answer.
        EXPECT_GT(byIndex, 150) << "seed " << seed;
    }
}

// Many callers at once over one index, each query answered as the scan
// answers it: the lists a query makes and the lines it parses are kept by
// its own thread, and the pool's threads that help a query meanwhile serve
// another caller's parts.
TEST(RoomIndex, CallersAtOnceEachGetTheScansAnswer) {
    catgen::Options options;
    options.seed = 8;
    options.songs = 3000;
    Indexed c(catgen::generateCatalogue(options), 3,
              {.chunkSongs = 500, .bitmapFrom = 40, .pairFrom = 40, .shareFrom = 40});
    std::mt19937_64 random(20270103);
    // The quote in every title as the box's text and a criterion: every song
    // a candidate, matched on every thread.
    td::RoomQuery everySong;
    everySong.rule = folded;
    everySong.machines = everyMachine;
    everySong.anyText = {"\""};
    everySong.criteria[0] = "\"";
    std::vector<td::RoomQuery> queries = {everySong};
    std::vector<std::string> expected = {describe(c.search.find(c.held.view(), everySong))};
    char kept[td::lineKept + 1];
    while (queries.size() < 60) {
        td::readSongLine(c.held.view(),
                         c.index.position(static_cast<std::uint32_t>(random() % c.index.songs())),
                         kept);
        td::CatalogueLine l;
        td::parseCatalogueLine(kept, l);
        td::RoomQuery q;
        q.rule = folded;
        q.machines = everyMachine;
        q.anyText.push_back(pieceOf(random() % 2 ? text(l.title) : text(l.artistReading1), random));
        if (random() % 3 == 0) q.criteria[0] = pieceOf(text(l.title), random);
        q.limit = 1 + random() % 60;
        const td::RoomAnswer scanned = c.search.find(c.held.view(), q);
        if (q.anyText[0].empty() || scanned.total == 0) continue;
        queries.push_back(q);
        expected.push_back(describe(scanned));
    }
    constexpr int callers = 4;
    std::vector<std::string> wrong(callers);
    std::vector<int> byIndex(callers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < queries.size(); ++i) {
                    // Each caller in another order, so that different queries meet.
                    const std::size_t at = (i * (2 * t + 1) + round) % queries.size();
                    const td::RoomAnswer a = c.search.find(c.held.view(), queries[at], &c.index);
                    byIndex[t] += a.byIndex;
                    if (wrong[t].empty() && describe(a) != expected[at])
                        wrong[t] = "query " + std::to_string(at) + ":\n" + describe(a) +
                                   "where the scan gave\n" + expected[at];
                }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < callers; ++t) {
        EXPECT_EQ(wrong[t], "") << "caller " << t;
        EXPECT_GT(byIndex[t], 0) << "caller " << t;
    }
}

} // namespace
