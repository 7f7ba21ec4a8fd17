// The remote's API, served in-process on loopback over a small catalogue,
// with a sender script in the catalogue's folder.
#include "machines/send_history.h"
#include "remote/events.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/send_queue.h"
#include "remote/server.h"
#include "remote/song_search.h"
#include "store/catalogue_image.h"
#include "tests/support/http_client.h"
#include "tests/support/run_program.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::readFile;

namespace {

using nlohmann::json;
namespace http = testsupport::http;
using searchtest::Song;
using testsupport::sjis;

// Both keys are 32 characters long. The cases of a wrong, shortened or lengthened key further down
// are written against this exact value, so a change here has to be carried into them.
constexpr char key[] = "00112233445566778899aabbccddeeff";
constexpr char ownerKey[] = "ffeeddccbbaa99887766554433221100";

// Machines by index: 1 DAM, 2 Joysound, 9 the one with a Shift-JIS name.
constexpr int dam = 1, joysound = 2, gokuu = 9;

// Makes one catalogue row in the form the file holds: title, artist and reading are put in quotes
// after conversion to Shift-JIS, while the numbers stay bare. Each pair is a machine's index and
// the song's number there, so {dam, "5000"} sets numbers[1]. Machines without a pair, the artist's
// reading and the memo keep what Song starts with.
Song song(const std::string &title, const std::string &artist,
          std::vector<std::pair<int, std::string>> numbers, const std::string &reading = "") {
    Song s;
    s.title = "\"" + sjis(title) + "\"";
    s.artist = "\"" + sjis(artist) + "\"";
    // With no reading given the field is a pair of quotes with nothing between. Such a song can be
    // found by its title but not by its title's reading, which the コイン row in the search test
    // relies on.
    s.titleReading1 = "\"" + sjis(reading) + "\"";
    for (auto &[m, n] : numbers)
        s.numbers[static_cast<std::size_t>(m)] = n;
    return s;
}

// The sender: logs "LETTER NUMBER", waits while the file "hold" is there,
// and ends with the status the file "status" holds (0 when none).
constexpr char senderScript[] = "#!/bin/sh\n"
                                "while [ -e hold ]; do sleep 0.02; done\n"
                                "printf '%s %s\\n' \"$1\" \"$2\" >> irsender.log\n"
                                "[ -e status ] && exit \"$(cat status)\"\n"
                                "exit 0\n";

// Runs the whole remote inside the test process. A test calls start, which opens the history and
// favourites from the current directory, builds the search, events, send queue and server over
// them and serves on a thread of its own; the helpers then talk to it over HTTP with the guest's
// key. The parts refer to each other by reference or raw pointer, so stopServer takes them down in
// a set order. Files that a part reads on opening, and the heartbeat, must be in place before
// start.
class RemoteApi : public searchtest::SearchFixture {
  protected:
    void SetUp() override {
        SearchFixture::SetUp();
        // The script is written under a relative name, as are the files "hold", "status" and
        // "irsender.log" it works with, so the tests steer it just by making or removing files in
        // the current directory. It needs the execute bit set below to be run as a program.
        testsupport::writeFile("irsender", senderScript);
        ::chmod("irsender", 0755);
    }
    void TearDown() override {
        // The server's thread has to be joined before the base fixture cleans up, since the
        // running parts still use the files. A test that has stopped the server itself loses
        // nothing: the second call returns at once.
        stopServer();
        SearchFixture::TearDown();
    }

    // indexing: the search's index built (else every search scans).
    void start(const std::string &catalogue, std::vector<int> machines = {dam, joysound, gokuu},
               bool indexing = true) {
        load(catalogue);
        std::string why;
        history = std::make_unique<remote::History>();
        ASSERT_TRUE(history->open(why)) << why;
        favourites = std::make_unique<remote::Favourites>();
        ASSERT_TRUE(favourites->open(why)) << why;
        // The lambda given to the search holds its own shared pointer and hands out this same
        // image at each call. The image therefore lives as long as the lambda does, and the songs
        // do not change under a running test.
        std::shared_ptr<const td::CatalogueImage> image =
            td::loadCatalogueImage(td::catalogueFileName, why);
        ASSERT_TRUE(image) << why;
        // The mask has one bit set for each machine: a count of 3 would give 8 - 1 = 7, binary
        // 111. The search thus covers all machines, while the room's own list goes to the server
        // separately, in the order the answers must keep.
        songs = std::make_unique<remote::SongSearch>([image] { return image; }, 3,
                                                     (1u << td::machineCount) - 1, indexing);
        // The interval is read here once, so a test that wants a faster heartbeat has to set the
        // member before it calls start.
        events = std::make_unique<remote::Events>(heartbeat);
        // The history gets a plain pointer and does not own the events. stopServer has to clear it
        // before the events are destroyed.
        history->tell(events.get());
        sends = std::make_unique<remote::SendQueue>(*history);
        server = std::make_unique<remote::RemoteServer>(remote::RemoteParts{
            *songs, *history, *favourites, *sends, *events, machines, key, ownerKey});
        // Port 0 lets the system choose a free port, so a run does not collide with another server
        // on the machine. The bind comes before the thread starts because the client below needs
        // the port that was chosen.
        ASSERT_TRUE(server->bind("127.0.0.1", 0));
        serving = std::thread([this] { server->serve(); });
        // This one client is used by the helpers for the whole test, from 127.0.0.1. Tests that
        // count connections for an address use another loopback address so that this one does not
        // disturb the count.
        client = std::make_unique<http::Client>("127.0.0.1", server->port());
        // Until the server listens.
        for (int i = 0; i < 200 && !client->get("/"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // As the program stops: the sends first, then the server.
    void stopServer() {
        // The pointer doubles as the mark of a running server: it is empty before start has built
        // one and after a stop, which makes the call harmless in both cases.
        if (!server) return;
        sends->stop();
        server->stop();
        // serve must have returned before the server is destroyed, and a std::thread that is still
        // joinable when it is destroyed ends the program.
        serving.join();
        // The server was built on references to the queue and the events, so it goes first. The
        // queue follows, and the events go only after the history has been told to forget them; in
        // another order a part could reach an object already gone.
        server.reset();
        sends.reset();
        history->tell(nullptr);
        events.reset();
    }

    http::Headers withKey() const { return {{"X-Tunedeck-Key", key}}; }
    http::Result get(const std::string &path) { return client->get(path, withKey()); }
    json getJson(const std::string &path) {
        // A request that fails outright gives a null value after the failure is recorded. An
        // answer with another status is recorded too but still parsed, so the caller sees the
        // error's JSON rather than nothing.
        auto r = get(path);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        return json::parse(r->body);
    }
    // Sends with the guest's key but without a phone id, so the server counts such a request under
    // the client's address. Tests about phones use sendAs instead.
    http::Result send(const std::string &method, const std::string &path, const std::string &body) {
        return client->request(method, path, withKey(), body, "application/json");
    }
    // A send from the page of phone.
    http::Result sendAs(const std::string &phone, const std::string &body) {
        http::Headers headers = withKey();
        // The id is passed on as given, valid or not; several tests pass a bad one on purpose to
        // see the request counted by address.
        headers.emplace_back("X-Tunedeck-Phone", phone);
        return client->request("POST", "/api/send", headers, body, "application/json");
    }
    // The history once the send with id is no longer waiting or sending.
    json finished(long id) {
        // The send is carried out after its request has been answered, so the result can only be
        // seen by asking again. 500 rounds with 10 ms between them give it at least five seconds;
        // after that the failure is recorded and a null value returned.
        for (int i = 0; i < 500; ++i) {
            for (const json &e : getJson("/api/history"))
                if (e["id"] == id && e["state"] != "queued" && e["state"] != "sending") return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "send " << id << " did not finish";
        return {};
    }
    // The titles of the songs a search finds, each with its machines and
    // numbers in the answer's order.
    std::vector<std::string> songsAt(const std::string &query) {
        auto r = get("/api/search?" + query);
        EXPECT_TRUE(r && r->status == 200) << query;
        if (!r) return {};
        // ordered_json keeps the fields as the answer has them, where plain json would sort them
        // by name. Without it the order of the machines in "numbers" could not be checked.
        const auto found = nlohmann::ordered_json::parse(r->body);
        std::vector<std::string> out;
        for (const auto &s : found["songs"]) {
            // A song becomes one string that is easy to compare, such as "恋の歌 DAM:1234-56
            // Joysound:777": the title, then each machine and number in turn.
            std::string each = s["title"].get<std::string>();
            for (const auto &[machine, number] : s["numbers"].items())
                each += " " + machine + ":" + number.get<std::string>();
            out.push_back(each);
        }
        return out;
    }

    std::unique_ptr<remote::History> history;
    std::unique_ptr<remote::Favourites> favourites;
    std::unique_ptr<remote::SongSearch> songs;
    std::unique_ptr<remote::SendQueue> sends;
    std::unique_ptr<remote::Events> events;
    std::unique_ptr<remote::RemoteServer> server;
    std::unique_ptr<http::Client> client;
    // Tests may shorten this before start; a change afterwards has no effect on the running
    // events.
    std::chrono::milliseconds heartbeat = remote::heartbeatInterval;
    std::thread serving;
};

// The rows are chosen so that one word hits different fields. 恋 is in the first song's title and
// the second's artist; コイ starts the first song's reading and ends the third's. The fourth matches
// neither and shows that a search leaves songs out. Many tests rely on these numbers and on the
// order of the rows.
std::string smallCatalogue() {
    return line(song("恋の歌", "山田花子", {{dam, "1234-56"}, {joysound, "777"}}, "コイノウタ")) +
           line(song("朝の道", "恋川一郎", {{joysound, "42"}}, "アサノミチ")) +
           line(song("夜の海", "海野", {{dam, "5000"}, {gokuu, "9"}}, "ヨルノコイ")) +
           line(song("空の色", "空野", {{dam, "6000"}}, "ソラノイロ"));
}

TEST_F(RemoteApi, EveryApiRequestNeedsTheKeyThePageDoesNot) {
    start(smallCatalogue());
    struct Case {
        const char *what;
        http::Headers headers;
        int status;
    };
    // The wrong key differs from the right one only in its last character, and the next two are
    // one character shorter and one longer. A comparison that stopped early, or took a prefix for
    // the whole, would let one of them through.
    const Case cases[] = {
        {"no key", {}, 403},
        {"a wrong key", {{"X-Tunedeck-Key", "00112233445566778899aabbccddeefe"}}, 403},
        {"the key cut short", {{"X-Tunedeck-Key", "00112233445566778899aabbccddeef"}}, 403},
        {"the key and more", {{"X-Tunedeck-Key", std::string(key) + "0"}}, 403},
        {"the key in another header", {{"X-Key", key}}, 403},
        {"the key", {{"X-Tunedeck-Key", key}}, 200},
    };
    for (const Case &c : cases) {
        for (const char *path : {"/api/machines", "/api/search?q=a", "/api/history"}) {
            auto r = client->get(path, c.headers);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->status, c.status) << c.what << " " << path;
            if (c.status == 403) {
                EXPECT_EQ(json::parse(r->body)["code"], "forbidden") << c.what;
            }
        }
    }
    auto forbidden = client->post("/api/send", {}, R"({"machine":"DAM","number":"1"})");
    EXPECT_EQ(forbidden->status, 403);
    // No log means that the sender never ran: readFile gives an empty string for a file that was
    // not made. The refusal has to come before any effect, not just in the answer's status.
    EXPECT_EQ(readFile("irsender.log"), "");
    // The page itself is fetched without a key, since a browser opening it has no header to send
    // yet.
    auto page = client->get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
}

TEST_F(RemoteApi, MachinesAreListedInTheOrderGiven) {
    // DAM has the lower index but is given second here, so an answer that went by index would list
    // it first and fail both checks.
    start(smallCatalogue(), {gokuu, dam});
    EXPECT_EQ(getJson("/api/machines"),
              json::parse(R"([{"name":"孫悟空","letter":"S"},{"name":"DAM","letter":"D"}])"));
    // A song's numbers in the same order.
    EXPECT_EQ(songsAt("title=%E5%A4%9C"), std::vector<std::string>{"夜の海 孫悟空:9 DAM:5000"});
}

TEST_F(RemoteApi, SearchGivesOneRowASongInRankOrder) {
    // The last song's title starts with コイ: it comes first for コイ.
    start(smallCatalogue() + line(song("コイン", "歌手", {{dam, "7000"}})));
    struct Case {
        const char *query;
        std::vector<std::string> songs;
    };
    // The added コイン has no reading, so title_reading=コイ leaves it out, while q=コイ finds it through
    // its title and puts it ahead of the songs found by their readings. A search by number shows
    // only the number that matched: 777 gives the Joysound number and not the song's DAM one. An
    // encoded quote ties the text to the start or end of the field, so 歌 with a quote before it
    // finds nothing: the one title that has it ends with it.
    const Case cases[] = {
        {"title=%E6%81%8B", {"恋の歌 DAM:1234-56 Joysound:777"}}, // 恋
        {"artist=%E6%81%8B", {"朝の道 Joysound:42"}},             // 恋
        {"title_reading=%E3%82%B3%E3%82%A4",
         {"恋の歌 DAM:1234-56 Joysound:777", "夜の海 DAM:5000 孫悟空:9"}},
        {"title=%22%E6%81%8B", {"恋の歌 DAM:1234-56 Joysound:777"}}, // "恋: at the start
        {"title=%E6%AD%8C%22", {"恋の歌 DAM:1234-56 Joysound:777"}}, // 歌": at the end
        {"title=%22%E6%AD%8C", {}},
        {"number=777", {"恋の歌 Joysound:777"}},
        {"number=1234-56", {"恋の歌 DAM:1234-56"}},
        {"number=123456", {"恋の歌 DAM:1234-56"}}, // folded: hyphens left out
        {"title=%E6%81%8B&machines=Joysound", {"恋の歌 Joysound:777"}},
        // Named in any order, listed in the room's.
        {"title_reading=%E3%82%B3%E3%82%A4&machines=%E5%AD%AB%E6%82%9F%E7%A9%BA,DAM",
         {"恋の歌 DAM:1234-56", "夜の海 DAM:5000 孫悟空:9"}},
        {"title=%E6%81%8B&artist=%E5%B1%B1%E7%94%B0", {"恋の歌 DAM:1234-56 Joysound:777"}},
        {"title=%E6%81%8B&artist=%E6%B5%B7", {}},
        // The one box: title, its readings, artist, its readings; each song once.
        {"q=%E6%81%8B", {"恋の歌 DAM:1234-56 Joysound:777", "朝の道 Joysound:42"}},
        {"q=%E3%82%B3%E3%82%A4",
         {"コイン DAM:7000", "恋の歌 DAM:1234-56 Joysound:777", "夜の海 DAM:5000 孫悟空:9"}},
        // Folded, as tunedeck --fold: hiragana finds the katakana readings.
        {"q=%E3%81%93%E3%81%84",
         {"コイン DAM:7000", "恋の歌 DAM:1234-56 Joysound:777", "夜の海 DAM:5000 孫悟空:9"}},
        // Romaji finds its kana.
        {"q=koi",
         {"コイン DAM:7000", "恋の歌 DAM:1234-56 Joysound:777", "夜の海 DAM:5000 孫悟空:9"}},
        {"q=%E6%81%8B&machines=DAM", {"恋の歌 DAM:1234-56"}},
        {"q=%E6%81%8B&title=%E6%AD%8C", {"恋の歌 DAM:1234-56 Joysound:777"}},
        {"q=%F0%9F%8E%A4", {}}, // a character Shift-JIS has no form for
        {"q=zzz", {}},
        {"", {}}, // nothing asked
    };
    for (const Case &c : cases) {
        const json found = getJson(std::string("/api/search?") + c.query);
        EXPECT_EQ(songsAt(c.query), c.songs) << c.query;
        // These searches find far fewer songs than one answer may hold, so the total and the
        // number of rows must agree. The next test has the cases where they differ.
        EXPECT_EQ(found["total"], c.songs.size()) << c.query;
    }
    const json song = getJson("/api/search?number=1234-56")["songs"][0];
    // The whole row is compared, so a field added, dropped or renamed fails here. Both sides are
    // plain json, which sorts its fields, so their order in the answer does not matter.
    EXPECT_EQ(song.dump(),
              json::parse(R"({"title":"恋の歌","artist":"山田花子","title_reading":"コイノウタ",
        "artist_reading":"","memo":"","numbers":{"DAM":"1234-56"}})")
                  .dump());
}

TEST_F(RemoteApi, SearchGivesTheFirstSongsTheTotalAndTheNextOnes) {
    std::string catalogue;
    for (int i = 0; i < 120; ++i)
        catalogue += line(song("歌" + std::to_string(i), "a", {{dam, std::to_string(1000 + i)}}));
    start(catalogue);
    // 歌1, 歌10 to 歌19 and 歌100 to 歌119.
    const json all = getJson("/api/search?title=%E6%AD%8C1");
    // One song, ten and twenty make 31, which is below the 50 given when no limit is asked, so
    // they all come at once.
    EXPECT_EQ(all["songs"].size(), 31u);
    EXPECT_EQ(all["total"], 31);
    const json capped = getJson("/api/search?title=%E6%AD%8C1&limit=5");
    EXPECT_EQ(songsAt("title=%E6%AD%8C1&limit=5"),
              (std::vector<std::string>{"歌1 DAM:1001", "歌10 DAM:1010", "歌11 DAM:1011",
                                        "歌12 DAM:1012", "歌13 DAM:1013"}));
    EXPECT_EQ(capped["total"], 31);
    // The offset counts from 0 over the songs found: 歌1 is at 0, 歌10 to 歌19 at 1 to 10 and 歌100 to
    // 歌119 at 11 to 30. Position 29 is therefore 歌118, and only two songs are left although five
    // were asked for.
    EXPECT_EQ(songsAt("title=%E6%AD%8C1&limit=5&offset=29"),
              (std::vector<std::string>{"歌118 DAM:1118", "歌119 DAM:1119"}));
    // More than the finder would list: the first 50 at once, and the count.
    for (const char *query : {"artist=a", "q=a"}) {
        const json first = getJson(std::string("/api/search?") + query);
        EXPECT_EQ(first["songs"].size(), 50u) << query;
        EXPECT_EQ(first["total"], 120) << query;
        EXPECT_EQ(first["songs"][0]["title"], "歌0") << query;
    }
    // 120 songs less the 100 passed over leave 20. 500 is also the largest limit taken; the test
    // of bad input shows 501 refused.
    const json most = getJson("/api/search?q=a&limit=500&offset=100");
    EXPECT_EQ(most["songs"].size(), 20u);
    auto r = get("/api/search?q=a&machines=Nope");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["code"], "unknown_machine");
}

TEST_F(RemoteApi, CatalogueBytesReachThePageAsText) {
    Song bad;
    // Each damaged part becomes one U+FFFD, and the byte after a cut pair is kept. 0x82 wants a
    // trail byte but a space follows, giving U+FFFD and the space; 0xFF alone gives another; 0x81
    // with 0x7F after it gives a third and leaves the 0x7F in the text. The good character after
    // them must still come out whole.
    bad.title = "\"\x82\x20\xFF\x81\x7F" + sjis("曲") +
                "\"";                       // a cut pair, no character, a pair with no trail
    bad.artist = "\"a\x01<b>\x1b[1m\x7f\""; // control bytes and markup
    bad.numbers[dam] = "1";
    start(line(bad));
    auto r = get("/api/search?number=1");
    ASSERT_TRUE(r);
    // The cast matters: where char is signed, the bytes of UTF-8 text above 0x7F are negative and
    // would count as below 0x20. The body is checked before parsing, because the parser turns the
    // escapes back into the control bytes that the checks below expect.
    for (char c : r->body)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            << "raw control byte in " << r->body;
    const json row = json::parse(r->body)["songs"][0];
    EXPECT_EQ(row["title"], "\uFFFD \uFFFD\uFFFD\x7f曲");
    EXPECT_EQ(row["artist"], "a\x01<b>\x1b[1m\x7f");
    EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
}

// Scans that come at once wait their turn: each gets its own answer, and a
// stop while some wait still ends.
TEST_F(RemoteApi, SearchesAtOnceEachGetTheirOwnAnswer) {
    // Without the index each search has to scan the catalogue, which is what makes the requests
    // queue for a turn.
    start(smallCatalogue(), {dam, joysound, gokuu}, false);
    const std::string queries[] = {
        "q=%E6%81%8B",          "q=koi",           "number=42", "q=%E3%81%AE&limit=2",
        "q=%E3%81%AE&offset=1", "artist=%E6%B5%B7"};
    // The answers to one request at a time serve as the measure. The whole body is compared later,
    // so rows mixed in from another client's search would show.
    std::vector<std::string> alone;
    for (const std::string &q : queries) {
        auto r = get("/api/search?" + q);
        ASSERT_TRUE(r && r->status == 200) << q;
        alone.push_back(r->body);
    }
    std::atomic<int> wrong{0};
    std::atomic<bool> stopped{false};
    std::vector<std::thread> clients;
    // Twelve clients go round six queries, each from its own starting point: client 7 begins with
    // query 1, then 2, and so on. Different searches are thus under way together. They all come
    // from one address, so twelve and the fixture's own connection have to stay within
    // connectionsPerAddress.
    for (std::size_t c = 0; c < 12; ++c)
        clients.emplace_back([&, c] {
            // Each thread has a client, and so a connection, of its own; the fixture's is left to
            // the main thread.
            http::Client own("127.0.0.1", server->port());
            for (std::size_t i = 0; !stopped; ++i) {
                const std::size_t k = (c + i) % std::size(queries);
                auto r = own.get("/api/search?" + queries[k], withKey());
                // A request cut off by the stop may well fail, and that is no wrong answer. The
                // flag is set before stopServer is called and read here after the request has
                // ended, so a failure that the stop caused is never counted.
                if (stopped) break;
                if (!r || r->status != 200 || r->body != alone[k]) ++wrong;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wrong, 0);
    // Stopped while the clients still ask.
    stopped = true;
    // The server is stopped before the clients are joined, so that requests are still coming in
    // while it shuts down. The test ends only if neither side is left waiting for the other.
    stopServer();
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(RemoteApi, ASendRunsTheSenderAndIsKeptInTheHistory) {
    start(smallCatalogue());
    auto r = send("POST", "/api/send", R"({"machine":"DAM","number":"1234-56","singer":"花子"})");
    ASSERT_TRUE(r);
    // 202 says that the send was taken, not that it was done; the answer has the id by which
    // finished looks for the result.
    ASSERT_EQ(r->status, 202) << r->body;
    const json asked = json::parse(r->body);
    EXPECT_EQ(asked["state"], "queued");
    const json done = finished(asked["id"]);
    EXPECT_EQ(done["state"], "sent");
    EXPECT_EQ(done["outcome"], "送信しました");
    // The request names only the machine and the number, so the title and artist must have been
    // looked up in the catalogue.
    EXPECT_EQ(done["title"], "恋の歌");
    EXPECT_EQ(done["artist"], "山田花子");
    EXPECT_EQ(done["singer"], "花子");
    EXPECT_EQ(done["letter"], "D");
    EXPECT_EQ(readFile("irsender.log"), "D 1234-56\n");
    const std::string file = readFile(td::historyFileName);
    // The search starts at the second column because the first is the time of the send, which
    // changes from run to run. The line break at the end makes sure that the outcome is the last
    // field.
    EXPECT_NE(file.find("\"DAM\",\"D\",\"1234-56\",\"恋の歌\",\"山田花子\",\"花子\",\"sent\","
                        "\"送信しました\"\n"),
              std::string::npos)
        << file;
}

TEST_F(RemoteApi, TheSendersStatusReadsAsTheFinderReadsIt) {
    start(smallCatalogue());
    struct Case {
        const char *status; // what the sender ends with; nullptr: there is no sender
        const char *state;
        const char *outcome;
    };
    // The exit status decides both the state and the text shown: 0 alone counts as sent, 1 and 2
    // have messages of their own, and any other, such as 3, is named by its number. A sender that
    // cannot be found has its own message too.
    const Case cases[] = {
        {"0", "sent", "送信しました"},
        {"2", "failed", "このシステムはサポートされていません"},
        {"1", "failed", "RAYKEYを組み込んで下さい"},
        {nullptr, "failed", "irsender.comがありません"},
        {"3", "failed", "送信できませんでした（送信プログラムの終了コード 3）"},
    };
    for (const Case &c : cases) {
        if (c.status) {
            testsupport::writeFile("status", c.status);
            // The script is written again each time because the case without a sender deletes it,
            // and the case after that one needs it back.
            testsupport::writeFile("irsender", senderScript);
            ::chmod("irsender", 0755);
        } else {
            ::unlink("irsender");
        }
        auto r = send("POST", "/api/send", R"({"machine":"Joysound","number":"777"})");
        ASSERT_EQ(r->status, 202);
        // Waiting for the end also keeps the cases apart: the script reads "status" only as it
        // finishes, so changing the file earlier would give this send the next case's status.
        const json done = finished(json::parse(r->body)["id"]);
        EXPECT_EQ(done["state"], c.state) << (c.status ? c.status : "none");
        EXPECT_EQ(done["outcome"], c.outcome) << (c.status ? c.status : "none");
    }
}

TEST_F(RemoteApi, SendsWaitTheirTurnAndThoseLeftAtStopAreNotSent) {
    // Songs 100 to 151 on DAM, asked by phones three at a time.
    std::string catalogue;
    // 52 songs are needed: 100 goes to the sender, 101 to 150 fill the fifty waiting places, and
    // 151 is the one refused.
    for (int n = 100; n <= 151; ++n)
        catalogue += line(song("曲", "歌手", {{dam, std::to_string(n)}}));
    start(catalogue);
    // The script loops for as long as this file exists, so the first send stays with the sender
    // and the others pile up behind it.
    testsupport::writeFile("hold", "");
    std::vector<long> ids;
    for (std::size_t i = 0; i < remote::maxWaitingSends + 1; ++i) {
        // The whole number division gives each phone its full share before the next one starts:
        // with three for a phone, sends 0 to 2 come from phone-100, 3 to 5 from phone-101 and the
        // last, 50, from phone-116. One phone alone would be stopped by its own limit long before
        // the queue was full.
        auto r = sendAs("phone-" + std::to_string(100 + i / remote::maxWaitingPerPhone),
                        R"({"machine":"DAM","number":")" + std::to_string(100 + i) + R"("})");
        ASSERT_EQ(r->status, 202) << i;
        ids.push_back(json::parse(r->body)["id"]);
        // The first is with the sender before the others are asked for.
        for (int wait = 0; i == 0 && wait < 500; ++wait) {
            // Until the sender has taken the first send, that one fills a waiting place too, and
            // the last of the loop would then be refused.
            if (getJson("/api/history?limit=1")[0]["state"] == "sending") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // One is with the sender, fifty wait: the next is refused.
    auto full = sendAs("phone-999", R"({"machine":"DAM","number":"151"})");
    // phone-999 has nothing waiting, so it is the full queue that refuses this send and not the
    // limit for a phone.
    EXPECT_EQ(full->status, 429);
    EXPECT_EQ(json::parse(full->body)["code"], "queue_full");
    EXPECT_EQ(getJson("/api/history?limit=1")[0]["state"], "queued");
    // The sender has to be let go while stopServer is already running. Were "hold" removed first,
    // the queue could go on to the next send before it was told to stop; were it never removed,
    // the script would not end. The 200 ms give the stop time to begin.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::unlink("hold");
    });
    stopServer();
    release.join();
    // The first was sent; the rest were recorded, never run.
    EXPECT_EQ(readFile("irsender.log"), "D 100\n");
    const std::string file = readFile(td::historyFileName);
    std::size_t notSent = 0;
    // Each round looks on from one character past the last find; without the step it would find
    // the same place for ever. The quotes are part of the text looked for, so only a whole field
    // counts.
    for (std::size_t at = 0; (at = file.find("\"not_sent\"", at)) != std::string::npos; ++at)
        ++notSent;
    EXPECT_EQ(notSent, remote::maxWaitingSends);
}

TEST_F(RemoteApi, ASendNamesASongOfTheCatalogueAndKeepsToItsPhonesThree) {
    start(smallCatalogue());
    struct Case {
        const char *what;
        const char *body;
        int status;
        const char *code;
    };
    // The form of the number is checked apart from its being known: hyphens alone or in front give
    // bad_number, and a well formed number that this machine does not have gives unknown_song. 777
    // is a Joysound number, and 1234 is only the beginning of 1234-56, so neither will do for DAM.
    const Case cases[] = {
        {"a hyphen", R"({"machine":"DAM","number":"-"})", 400, "bad_number"},
        {"hyphens only", R"({"machine":"DAM","number":"---------"})", 400, "bad_number"},
        {"a leading hyphen", R"({"machine":"DAM","number":"-1234"})", 400, "bad_number"},
        {"a number the catalogue lacks", R"({"machine":"DAM","number":"9999"})", 400,
         "unknown_song"},
        {"another system's number", R"({"machine":"DAM","number":"777"})", 400, "unknown_song"},
        {"a number of the song cut short", R"({"machine":"DAM","number":"1234"})", 400,
         "unknown_song"},
        {"an unknown machine", R"({"machine":"Nope","number":"777"})", 400, "unknown_machine"},
    };
    for (const Case &c : cases) {
        auto r = sendAs("phoneAAAA", c.body);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(json::parse(r->body)["code"], c.code) << c.what << ": " << r->body;
    }
    // None of the refused sends reached the sender. They took none of the phone's places either,
    // since phoneAAAA still gets its full share below.
    EXPECT_EQ(readFile("irsender.log"), "");

    // Three wait for a phone (one more runs); the fourth is refused with the
    // count, while another phone, and a page without a valid id, still get in.
    testsupport::writeFile("hold", "");
    // The first is with the (held) sender before the others come, so it no
    // longer counts as waiting.
    EXPECT_EQ(sendAs("phoneAAAA", R"({"machine":"DAM","number":"5000"})")->status, 202);
    for (int i = 0; i < 500; ++i) {
        if (getJson("/api/history?limit=1")[0]["state"] == "sending") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendAs("phoneAAAA", R"({"machine":"DAM","number":"5000"})")->status, 202) << i;
    auto over = sendAs("phoneAAAA", R"({"machine":"DAM","number":"5000"})");
    EXPECT_EQ(over->status, 429);
    const json refused = json::parse(over->body);
    EXPECT_EQ(refused["code"], "phone_queue_full");
    EXPECT_EQ(refused["waiting"], 3);
    EXPECT_EQ(sendAs("phoneBBBB", R"({"machine":"Joysound","number":"777"})")->status, 202);
    // "short" is no valid id, so these three are counted under the address. "bad id!!" is not
    // valid either and falls under the same address, which makes it the fourth there and gets it
    // refused, although the two ids differ.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendAs("short", R"({"machine":"DAM","number":"6000"})")->status, 202) << i;
    EXPECT_EQ(sendAs("bad id!!", R"({"machine":"DAM","number":"6000"})")->status, 429)
        << "pages without a valid id count as their address";
    ::unlink("hold");
}

TEST_F(RemoteApi, TheOwnerSeesTheWaitingSendsAndCancelsOne) {
    start(smallCatalogue());
    const http::Headers owner = {{"X-Tunedeck-Key", ownerKey}};
    testsupport::writeFile("hold", "");
    ASSERT_EQ(sendAs("phoneAAAA", R"({"machine":"DAM","number":"5000"})")->status, 202);
    const long second =
        json::parse(sendAs("phoneBBBB", R"({"machine":"Joysound","number":"777"})")->body)["id"];
    const long third =
        json::parse(sendAs("phoneAAAA", R"({"machine":"DAM","number":"6000"})")->body)["id"];
    // The first runs (held); the other two wait, in the order they will run.
    json waiting;
    // Right after the request the first send may still be listed as waiting, which would make
    // three. The loop goes on until the sender has taken it and only the other two are left.
    for (int i = 0; i < 200; ++i) {
        waiting = json::parse(client->get("/api/owner/status", owner)->body)["waiting"];
        if (waiting.size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(waiting.size(), 2u) << waiting.dump();
    EXPECT_EQ(waiting[0]["id"], second);
    EXPECT_EQ(waiting[0]["phone"], "phoneBBBB");
    EXPECT_EQ(waiting[1]["id"], third);
    EXPECT_EQ(waiting[1]["number"], "6000");

    const std::string path = "/api/queue/" + std::to_string(second);
    // The same path is tried four ways in an order that matters: the guest's key is refused and
    // must leave the send in place, the owner's removes it, and a second try finds nothing. An id
    // that is no number is a bad request rather than one not found.
    EXPECT_EQ(client->request("DELETE", path, withKey())->status, 403);
    EXPECT_EQ(client->request("DELETE", path, owner)->status, 204);
    EXPECT_EQ(client->request("DELETE", path, owner)->status, 404) << "cancelled once";
    EXPECT_EQ(client->request("DELETE", "/api/queue/x1", owner)->status, 400);
    const json left = json::parse(client->get("/api/owner/status", owner)->body)["waiting"];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], third);
    // A cancelled send stays in the history with a state of its own. The flag stays false when the
    // entry is missing, so a send that had simply vanished fails as well.
    bool cancelled = false;
    for (const json &e : getJson("/api/history"))
        if (e["id"] == second) cancelled = e["state"] == "cancelled";
    EXPECT_TRUE(cancelled);
    ::unlink("hold");
}

TEST_F(RemoteApi, TheHistoryTakesTheFindersSendsAndSkipsBadLines) {
    testsupport::writeFile(
        td::historyFileName,
        "\"time\",\"machine\",\"letter\",\"number\",\"title\",\"artist\",\"singer\",\"state\","
        "\"outcome\"\n"
        "\"2026-01-02 "
        "03:04:05\",\"DAM\",\"D\",\"1\",\"古い歌\",\"a\",\"\",\"sent\",\"送信しました\"\n"
        "\"2026-01-02 03:04:06\",\"DAM\",\"D\",\"2\",\"not closed\n"
        "\"yesterday\",\"DAM\",\"D\",\"3\",\"t\",\"a\",\"\",\"sent\",\"x\"\n"
        "\"2026-01-02 03:04:07\",\"DAM\",\"D\",\"4\",\"t\",\"a\",\"\",\"maybe\",\"x\"\n"
        "\"2026-01-02 03:04:08\",\"DAM\",\"D\",\"5\",\"\xff\",\"a\",\"\",\"sent\",\"x\"\n");
    // The history is read inside start, so the capture has to begin before it.
    testing::internal::CaptureStderr();
    start(smallCatalogue());
    const std::string warnings = testing::internal::GetCapturedStderr();
    // One line for all of them, however many.
    EXPECT_NE(warnings.find("tunedeck-history.csv: 4 lines skipped, at lines 3, 4, 5, 6; the "
                            "first: a quoted field is not closed\n"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    json h = getJson("/api/history");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["title"], "古い歌");

    // The finder adds a send while the remote runs: it shows, newest first.
    Song row = song("恋の歌", "山田花子", {{dam, "1234-56"}});
    // The record starts out all zero, so the bytes copied into each field are followed by zeros
    // that end the text. The title and artist are copied as the catalogue has them, in Shift-JIS
    // and with their quotes; the history must show them as plain UTF-8 text.
    td::ResultRecord record{};
    std::memcpy(record.title, row.title.data(), row.title.size());
    std::memcpy(record.artist, row.artist.data(), row.artist.size());
    std::memcpy(record.numbers[dam], "1234-56", 7);
    // This writes to the history file without going through the server's History object, so the
    // next request shows the send only if the history looks at the file again.
    td::recordFinderSend(record, dam);
    h = getJson("/api/history");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0]["title"], "恋の歌");
    EXPECT_EQ(h[0]["number"], "1234-56");
    EXPECT_EQ(h[0]["state"], "sent");
    EXPECT_EQ(h[0]["machine"], "DAM");
}

TEST(FinderHistory, TheFinderMakesNoHistoryFile) {
    const std::string dir = testsupport::makeTempDirectory();
    // The history's file name is relative, so the test moves to an empty directory where no such
    // file can exist. It has to move back before that directory is removed, as later tests in this
    // process use the current directory too.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    td::ResultRecord record{};
    std::memcpy(record.title, "\"t\"", 3);
    std::memcpy(record.numbers[dam], "1", 1);
    td::recordFinderSend(record, dam);
    // The finder adds to a history that is already there, as the test above shows, but does not
    // start one.
    EXPECT_FALSE(std::filesystem::exists(td::historyFileName));
    std::filesystem::current_path(old);
    testsupport::removeTree(dir);
}

TEST_F(RemoteApi, FavouritesAreKeptForEachSinger) {
    start(smallCatalogue());
    auto put =
        send("PUT", "/api/favourites", R"({"singer":"花子","machine":"DAM","number":"1234-56"})");
    ASSERT_EQ(put->status, 200) << put->body;
    send("PUT", "/api/favourites", R"({"singer":"花子","machine":"Joysound","number":"42"})");
    send("PUT", "/api/favourites",
         R"({"singer":"花子","machine":"DAM","number":"1234-56"})"); // again: once
    send("PUT", "/api/favourites", R"({"singer":"一郎","machine":"DAM","number":"5000"})");
    json list = getJson("/api/favourites?singer=%E8%8A%B1%E5%AD%90");
    // Three songs were put for this singer but one of them twice, and the other singer's song is
    // not in the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(
        list[0],
        json::parse(
            R"({"machine":"DAM","letter":"D","number":"1234-56","title":"恋の歌","artist":"山田花子"})"));
    // The second song keeps its place after the first, so the list is in the order of adding.
    EXPECT_EQ(list[1]["title"], "朝の道");
    auto del = send("DELETE", "/api/favourites",
                    R"({"singer":"花子","machine":"DAM","number":"1234-56"})");
    ASSERT_EQ(del->status, 200);
    // The answer to a removal is the singer's list as it now stands.
    EXPECT_EQ(json::parse(del->body).size(), 1u);
    EXPECT_EQ(send("PUT", "/api/favourites", R"({"singer":"花子","machine":"DAM","number":"31"})")
                  ->status,
              400);

    // Kept in the file: read again, with a bad line skipped.
    std::ofstream("tunedeck-favourites.csv", std::ios::app) << "\"broken\n";
    remote::Favourites again;
    std::string why;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(again.open(why));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "tunedeck-favourites.csv: 1 line skipped, at line 4;"),
              std::string::npos);
    ASSERT_EQ(again.of("花子").size(), 1u);
    EXPECT_EQ(again.of("花子")[0].number, "42");
    EXPECT_EQ(again.of("一郎").size(), 1u);
    // No temporary file is left beside it.
    for (const auto &entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

TEST_F(RemoteApi, FavouritesAreBoundedAndBelongToThePhoneThatMadeTheSinger) {
    // A singer at the songs' limit, and one singer short of the singers' limit.
    std::string file = "\"singer\",\"machine\",\"number\",\"title\",\"artist\",\"phone\"\n";
    // The first singer is filled to the songs' limit, and its phone is the one that tries to add
    // more, so only the limit can refuse it.
    for (std::size_t n = 0; n < remote::favouritesPerSinger; ++n)
        file += "\"満杯\",\"DAM\",\"" + std::to_string(n) + "\",\"t\",\"a\",\"phone-full\"\n";
    // Counting from 2 up to but not including the limit, with 満杯 as the first, leaves one place:
    // for a limit of 1000, s2 to s999 are 998 singers and 満杯 makes 999. One more fits, and the one
    // after it does not.
    for (std::size_t s = 2; s < remote::singersKept; ++s)
        file += "\"s" + std::to_string(s) + "\",\"DAM\",\"1\",\"t\",\"a\",\"phone-other\"\n";
    // The file must be there before start, which is when the favourites are read.
    testsupport::writeFile(remote::favouritesFileName, file);
    start(smallCatalogue());
    struct Case {
        const char *what;
        const char *method;
        const char *phone; // nullptr: no header, the address counts
        const char *body;
        int status;
        const char *code; // "" for none
    };
    // The cases build on each other and must stay in this order. The second makes the singer 花子
    // for phone-hanako and takes the last free place; the third is refused because of that, and
    // all the later ones test who may change 花子. A request without a valid phone id counts as its
    // address, which is not the phone that made her.
    const Case cases[] = {
        {"a singer at 500", "PUT", "phone-full",
         R"({"singer":"満杯","machine":"DAM","number":"6000"})", 409, "favourites_full"},
        {"the 1000th singer", "PUT", "phone-hanako",
         R"({"singer":"花子","machine":"DAM","number":"6000"})", 200, ""},
        {"the 1001st singer", "PUT", "phone-ichiro",
         R"({"singer":"一郎","machine":"DAM","number":"6000"})", 409, "singers_full"},
        {"another phone adds", "PUT", "phone-ichiro",
         R"({"singer":"花子","machine":"DAM","number":"5000"})", 403, "not_your_singer"},
        {"another phone removes", "DELETE", "phone-ichiro",
         R"({"singer":"花子","machine":"DAM","number":"6000"})", 403, "not_your_singer"},
        {"no phone id", "PUT", nullptr, R"({"singer":"花子","machine":"DAM","number":"5000"})", 403,
         "not_your_singer"},
        {"a phone id too short counts as the address", "PUT", "short",
         R"({"singer":"花子","machine":"DAM","number":"5000"})", 403, "not_your_singer"},
        {"its own phone adds", "PUT", "phone-hanako",
         R"({"singer":"花子","machine":"DAM","number":"5000"})", 200, ""},
        {"its own phone removes", "DELETE", "phone-hanako",
         R"({"singer":"花子","machine":"DAM","number":"6000"})", 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        http::Headers headers = withKey();
        if (c.phone != nullptr) headers.emplace_back("X-Tunedeck-Phone", c.phone);
        auto r = client->request(c.method, "/api/favourites", headers, c.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        // An empty code marks a case that succeeds, whose body has no error to look at.
        if (*c.code != 0) {
            EXPECT_EQ(json::parse(r->body)["code"], c.code) << r->body;
        }
    }
    // 6000 and then 5000 were added and 6000 removed, so one song is left. The full singer still
    // has exactly the limit, as the refused song was not stored.
    EXPECT_EQ(getJson("/api/favourites?singer=%E8%8A%B1%E5%AD%90").size(), 1u);
    EXPECT_EQ(getJson("/api/favourites?singer=%E6%BA%80%E6%9D%AF").size(),
              remote::favouritesPerSinger);
}

// A socket connected to the server from the loopback address from (any
// of 127.0.0.0/8 is this machine: each is another client address); -1 when
// it does not connect.
int connectFrom(int port, const char *from = "127.0.0.1") {
    // The caller owns the socket that is returned and has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &self.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting is what sets the address the server sees. The port in self is
    // still 0, so the system picks one, and the same address can be used for many connections.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the server wrote on fd until it closed or a second passed with nothing more.
std::string answerOn(int fd) {
    // Reading ends when the server closes, on an error, or after a second of silence. A request
    // that asks for "Connection: close" therefore returns as soon as it is answered, while one on
    // a kept connection costs the extra second.
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// What the server wrote on fd until it holds text; empty when it never does within 2 s.
std::string readUntil(int fd, const std::string &text) {
    std::string held;
    // What has arrived is kept and searched as a whole, since the text may be split between two
    // reads. The two seconds start again after each piece, so they bound a silence and not the
    // whole wait.
    while (held.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, 2000) <= 0) return "";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "";
        held.append(buffer, static_cast<std::size_t>(n));
    }
    return held;
}

// A request written by hand on a socket of its own: the whole answer.
std::string rawAnswer(int port, const std::string &request, const char *from = "127.0.0.1") {
    // The socket belongs to this one request and is closed before returning. MSG_NOSIGNAL is
    // needed because the server may close early on an oversized request: the write then returns an
    // error instead of raising SIGPIPE, which would end the test program.
    const int fd = connectFrom(port, from);
    if (fd < 0) return "";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text = answerOn(fd);
    ::close(fd);
    return text;
}

int statusOf(const std::string &answer) {
    // In "HTTP/1.1 200 OK" the status starts at offset 9 and ends at 12; atoi stops at the space
    // after it. An answer too short to hold one, such as an empty one, gives 0, which no case
    // expects.
    return answer.size() < 12 ? 0 : std::atoi(answer.c_str() + 9);
}

// The error's code from a JSON answer; empty when it has none.
std::string codeOf(const std::string &answer) {
    const std::size_t body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return "";
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value,
    // which is no object, and so an empty code. The 4 passes over the blank line that ends the
    // headers.
    const json j = json::parse(answer.substr(body + 4), nullptr, false);
    return j.is_object() && j.contains("code") ? j["code"].get<std::string>() : "";
}

TEST_F(RemoteApi, BadInputIsRefused) {
    start(smallCatalogue());
    const std::string k = std::string("X-Tunedeck-Key: ") + key + "\r\n";
    struct Case {
        const char *what;
        std::string request;
        int status;
        const char *code; // the error's code; nullptr: the library's own answer, which has none
    };
    // The singer's 4100 characters alone go past the 4096 bytes allowed, so the body is refused
    // for its size although it is sound JSON.
    const std::string body =
        R"({"machine":"DAM","number":"1","singer":")" + std::string(4100, 'x') + "\"}";
    const auto post = [&](const std::string &path, const std::string &text) {
        // The requests are written out by hand so that broken escapes, bad bytes and oversized
        // headers reach the server just as they stand. Closing after the answer lets answerOn
        // return without its second of waiting.
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + k +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
               "\r\nConnection: close\r\n\r\n" + text;
    };
    const auto getPath = [&](const std::string &target) {
        return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + k + "Connection: close\r\n\r\n";
    };
    // Sizes are set just past each limit. The chunked body has pieces of hex 1000 and hex 10
    // bytes, 4096 + 16 = 4112, so only the second takes it over, and no Content-Length gives it
    // away beforehand. 2100 passes 2 KB and 8300 passes 8 KB, whereas the 40000 byte cases meet
    // the library's own bound first, get its plain answer and so have no code to compare.
    const Case cases[] = {
        {"a body over 4 KB", post("/api/send", body), 413, "too_large"},
        {"a body over 4 KB in chunks",
         "POST /api/send HTTP/1.1\r\nHost: x\r\n" + k +
             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n1000\r\n" +
             std::string(4096, 'x') + "\r\n10\r\n" + std::string(16, 'x') + "\r\n0\r\n\r\n",
         413, "too_large"},
        {"a query over 2 KB", getPath("/api/search?q=" + std::string(2100, 'a')), 414,
         "uri_too_long"},
        {"a target past the library's bound", getPath("/?" + std::string(40000, 'a')), 414,
         nullptr},
        {"headers over 8 KB",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8300, 'a') + "\r\n\r\n", 431,
         "headers_too_large"},
        {"many headers over 8 KB",
         "GET / HTTP/1.1\r\nHost: x\r\n" +
             [] {
                 std::string h;
                 // Each line is about 98 or 99 bytes, so the hundred come to nearly 9900. No
                 // single header is large; only their sum passes 8 KB.
                 for (int i = 0; i < 100; ++i)
                     h += "X-H" + std::to_string(i) + ": " + std::string(90, 'a') + "\r\n";
                 return h;
             }() +
             "\r\n",
         431, "headers_too_large"},
        {"headers past the library's bound",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431,
         nullptr},
        {"a query not UTF-8", getPath("/api/search?q=%FF%FE"), 400, "bad_request"},
        {"a query with a control character", getPath("/api/search?q=a%01"), 400, "bad_request"},
        {"a broken escape", getPath("/api/search?q=%E3%8"), 400, "bad_request"},
        {"an escape that is no hex", getPath("/api/search?q=%G0"), 400, "bad_request"},
        {"an unknown search parameter", getPath("/api/search?titel=a"), 400, "bad_request"},
        {"a limit of 0", getPath("/api/search?q=a&limit=0"), 400, "bad_request"},
        {"a limit over 500", getPath("/api/search?q=a&limit=501"), 400, "bad_request"},
        {"an offset over 100000", getPath("/api/search?q=a&offset=100001"), 400, "bad_request"},
        {"an offset not a number", getPath("/api/search?q=a&offset=-1"), 400, "bad_request"},
        {"a search parameter given twice", getPath("/api/search?q=a&q=b"), 400, "bad_request"},
        {"a history limit not a number", getPath("/api/history?limit=x"), 400, "bad_request"},
        {"an unknown machine in the search", getPath("/api/search?q=a&machines=DAM,Nope"), 400,
         "unknown_machine"},
        {"a machine not listed here", getPath("/api/search?q=a&machines=GIGA"), 400,
         "unknown_machine"},
        {"a body that is no JSON", post("/api/send", "{machine:"), 400, "bad_request"},
        {"a JSON body not UTF-8",
         post("/api/send", "{\"machine\":\"DAM\",\"number\":\"1\",\"singer\":\"\xff\"}"), 400,
         "bad_request"},
        {"a JSON array", post("/api/send", "[]"), 400, "bad_request"},
        {"an unknown machine", post("/api/send", R"({"machine":"Nope","number":"1"})"), 400,
         "unknown_machine"},
        {"a machine not listed", post("/api/send", R"({"machine":"GIGA","number":"1"})"), 400,
         "unknown_machine"},
        {"a number too long", post("/api/send", R"({"machine":"DAM","number":"1234567890"})"), 400,
         "bad_number"},
        {"a number with a letter", post("/api/send", R"({"machine":"DAM","number":"12a"})"), 400,
         "bad_number"},
        {"an empty number", post("/api/send", R"({"machine":"DAM","number":""})"), 400,
         "bad_request"},
        {"a number that is no string", post("/api/send", R"({"machine":"DAM","number":12})"), 400,
         "bad_request"},
        {"a favourite with no singer", post("/api/send", R"({"machine":"DAM"})"), 400,
         "bad_request"},
        {"an unknown call", getPath("/api/nothing"), 404, "not_found"},
        {"a path up and out", getPath("/../../etc/passwd"), 404, "not_found"},
        {"a path to a source file", getPath("/remote/server.cpp"), 404, "not_found"},
        {"a path to the catalogue", getPath("/tunedeck.csv"), 404, "not_found"},
        {"a path with an encoded climb", getPath("/%2e%2e/%2e%2e/etc/passwd"), 404, "not_found"},
    };
    for (const Case &c : cases) {
        const std::string answer = rawAnswer(server->port(), c.request);
        EXPECT_EQ(statusOf(answer), c.status) << c.what;
        // The library's own answers do not pass through the remote's error handling, so neither
        // the code nor the policy header is asked of them here.
        if (c.code != nullptr) {
            EXPECT_EQ(codeOf(answer), c.code) << c.what << ": " << answer;
            EXPECT_NE(answer.find("\r\nContent-Security-Policy: default-src 'self'\r\n"),
                      std::string::npos)
                << c.what;
        }
    }
    EXPECT_EQ(readFile("irsender.log"), "");
}

TEST_F(RemoteApi, OwnerCallsNeedTheOwnersKey) {
    start(smallCatalogue());
    ASSERT_EQ(
        send("PUT", "/api/favourites", R"({"singer":"花子","machine":"DAM","number":"1234-56"})")
            ->status,
        200);
    struct Case {
        const char *method;
        const char *path;
        int ownersStatus; // 0: whatever the parts in hand can do, but not 403
    };
    // Each call is made first with the guest's key and then with the owner's. The singer's list
    // and the history must survive the first, and the order counts for the favourites: the singer
    // added above is removed only by the owner's call, as the empty list after the loop shows.
    const Case ownerCalls[] = {
        {"GET", "/api/owner/status", 200},
        {"DELETE", "/api/queue/1", 404}, // nothing waits
        {"DELETE", "/api/history?before=2027-01-01", 204},
        {"DELETE", "/api/history", 204},
        {"DELETE", "/api/history?before=yesterday", 400},
        {"DELETE", "/api/favourites?singer=%E8%8A%B1%E5%AD%90", 204},
        {"POST", "/api/reload", 0},
    };
    for (const Case &c : ownerCalls) {
        auto r = client->request(c.method, c.path, withKey());
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 403) << c.method << " " << c.path;
        // "owner_only" differs from the "forbidden" given for a missing or wrong key: the guest's
        // key is known here but does not reach this far.
        EXPECT_EQ(json::parse(r->body)["code"], "owner_only") << c.method << " " << c.path;
        auto owners = client->request(c.method, c.path, {{"X-Tunedeck-Key", ownerKey}});
        ASSERT_TRUE(owners) << c.path;
        if (c.ownersStatus != 0) {
            EXPECT_EQ(owners->status, c.ownersStatus) << c.method << " " << c.path;
        }
        EXPECT_NE(owners->status, 403) << c.method << " " << c.path;
    }
    EXPECT_EQ(getJson("/api/favourites?singer=%E8%8A%B1%E5%AD%90"), json::array());
    // The owner's key opens every guest call too; the one song's DELETE stays a guest's.
    const http::Headers owner = {{"X-Tunedeck-Key", ownerKey}};
    EXPECT_EQ(client->get("/api/machines", owner)->status, 200);
    EXPECT_EQ(client->post("/api/send", owner, R"({"machine":"DAM","number":"6000"})")->status,
              202);
    // The singer's list was emptied by the owner's call above, so this also shows that removing a
    // song that is not there is answered as a success.
    EXPECT_EQ(
        send("DELETE", "/api/favourites", R"({"singer":"花子","machine":"DAM","number":"1234-56"})")
            ->status,
        200);
    const json status = json::parse(client->get("/api/owner/status", owner)->body);
    // Open event streams are what is counted, and this test has opened none; ordinary requests do
    // not add to it.
    EXPECT_EQ(status["pages_open"], 0);
    EXPECT_TRUE(status["sends_today"].is_number());
    EXPECT_TRUE(status.contains("search")) << "/api/status's fields are not in the owner's";
    // The owner's page is served as the guests' is; the key is the page's to send.
    auto page = client->get("/owner?key=" + std::string(ownerKey));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
}

TEST_F(RemoteApi, AnAddressHoldsABoundedShareOfTheConnections) {
    start(smallCatalogue());
    // From an address of their own, so the fixture's kept connection, whose
    // close the server may see late, is not one of them; each is answered
    // once, so the server has counted it before the next comes.
    const char *from = "127.0.0.3";
    // There is no "Connection: close" here, so each connection stays open after its answer and
    // goes on filling a place.
    const std::string request =
        "GET /api/machines HTTP/1.1\r\nHost: x\r\nX-Tunedeck-Key: " + std::string(key) + "\r\n\r\n";
    std::vector<int> held;
    for (unsigned i = 0; i < remote::connectionsPerAddress; ++i) {
        const int fd = connectFrom(server->port(), from);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The bracket opens the list of machines in the body, so by then the headers and the
        // status line have arrived whole.
        ASSERT_EQ(statusOf(readUntil(fd, "[")), 200) << "connection " << i;
    }
    // The next from that address is answered at once, and only it is turned away.
    const std::string turned = rawAnswer(
        server->port(), "GET /api/machines HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", from);
    // This request has no key, yet the answer is 503 and not 403: the limit comes before the key
    // is looked at.
    EXPECT_EQ(statusOf(turned), 503) << turned;
    EXPECT_EQ(codeOf(turned), "too_many_connections");
    const std::string other =
        rawAnswer(server->port(),
                  "GET /api/machines HTTP/1.1\r\nHost: x\r\nX-Tunedeck-Key: " + std::string(key) +
                      "\r\nConnection: close\r\n\r\n",
                  "127.0.0.2");
    EXPECT_EQ(statusOf(other), 200) << other;
    // Once they close, the address is served again.
    for (int fd : held)
        ::close(fd);
    int status = 0;
    // The server may notice the closed sockets only after a while, so the request is tried up to
    // 100 times, 20 ms apart. Each try closes its own connection and does not use up the share it
    // is waiting for.
    for (int i = 0; i < 100 && status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = statusOf(rawAnswer(
            server->port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", from));
    }
    EXPECT_EQ(status, 200);
}

TEST_F(RemoteApi, EveryResponseCarriesThePolicyHeaders) {
    start(smallCatalogue());
    // The requests go through different ways of answering: the page, its script, an unknown path,
    // a missing key, a good call, a bad parameter and a body of 5000 bytes, over the limit. The
    // headers have to be on errors as much as on good answers, including those given before a call
    // is reached.
    std::vector<http::Result> results;
    results.push_back(client->get("/"));
    results.push_back(client->get("/app.js"));
    results.push_back(client->get("/nothing"));
    results.push_back(client->get("/api/machines"));
    results.push_back(get("/api/machines"));
    results.push_back(get("/api/search?limit=x"));
    results.push_back(send("POST", "/api/send", std::string(5000, 'x')));
    for (const auto &r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header("Content-Security-Policy"), "default-src 'self'") << r->status;
        EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff") << r->status;
        EXPECT_EQ(r->header("Referrer-Policy"), "no-referrer") << r->status;
        EXPECT_EQ(r->header("Cache-Control"), "no-store") << r->status;
    }
}

TEST_F(RemoteApi, AClientThatSendsItsRequestSlowlyIsCut) {
    start(smallCatalogue());
    // A byte now and then, never the request's end: closed by the deadline,
    // whether it is the head that comes slowly or the body after it.
    const char *starts[] = {
        "GET / HTTP/1.1\r\n",
        "PUT /api/favourites HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n{",
    };
    std::vector<std::thread> clients;
    // Each thread writes only its own element of a plain array, which needs no lock. A
    // vector<bool> would not do, as it may pack several elements into one byte.
    bool closed[std::size(starts)] = {};
    for (std::size_t i = 0; i < std::size(starts); ++i)
        clients.emplace_back([&, i] {
            const int fd = connectFrom(server->port());
            const auto begun = std::chrono::steady_clock::now();
            ::send(fd, starts[i], std::strlen(starts[i]), MSG_NOSIGNAL);
            // The loop gives up five seconds after the deadline, so a server that never cuts the
            // client fails the test instead of hanging it. A byte each half second keeps the
            // connection from ever looking idle, so only a limit on the whole request can end it:
            // the 4000 byte body would take over half an hour.
            while (std::chrono::steady_clock::now() - begun <
                   std::chrono::seconds(remote::headDeadlineSeconds + 5)) {
                if (::send(fd, "X", 1, MSG_NOSIGNAL) < 0) {
                    closed[i] = true;
                    break;
                }
                char c;
                // A result of 0 means that the server has closed. With nothing to read the call
                // returns -1 at once and the loop goes on, and a byte of some answer is taken and
                // ignored.
                if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
                    closed[i] = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            ::close(fd);
        });
    for (std::thread &t : clients)
        t.join();
    for (std::size_t i = 0; i < std::size(starts); ++i)
        EXPECT_TRUE(closed[i]) << starts[i];
}

TEST_F(RemoteApi, AConnectionThatSaysNothingIsClosed) {
    start(smallCatalogue());
    // One that never asks, and one left idle after an answer, kept alive.
    const int silent = connectFrom(server->port());
    const int kept = connectFrom(server->port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(kept, 0);
    const std::string ask = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(kept, ask.data(), ask.size(), MSG_NOSIGNAL);
    const auto begun = std::chrono::steady_clock::now();
    // Both sockets are timed from the same moment, so the second does not get a fresh allowance:
    // by the time the first is closed, the other should be closing too. Poll is given three
    // seconds beyond the keep-alive time, a little more than the bound checked below.
    for (int fd : {silent, kept}) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, (remote::keepAliveSeconds + 3) * 1000), 0) << "never closed";
            char buffer[65536];
            // Bytes received are the answer to the kept connection's request and are passed over;
            // the close is what ends the loop.
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_GE(took, std::chrono::seconds(remote::keepAliveSeconds - 1));
        EXPECT_LE(took, std::chrono::seconds(remote::keepAliveSeconds + 2));
        ::close(fd);
    }
}

// A page's event stream, opened with the key.
struct EventStream {
    http::Stream stream;
    // True means that an answer came, whatever its status: a stream opened with a wrong key also
    // returns true, and the caller has to look at the head for the 403.
    bool open(int port, const std::string &withKey = key) {
        return stream.open("127.0.0.1", port, "/api/events", {{"X-Tunedeck-Key", withKey}});
    }
    // The next line as JSON; null when none came within the time.
    json next(int milliseconds = 2000) {
        std::string line;
        if (!stream.readLine(line, milliseconds)) return nullptr;
        return json::parse(line);
    }
    // The changes named until those wanted were all named, or the time is up.
    std::set<std::string> changesUntil(const std::set<std::string> &wanted) {
        // Changes are gathered in a set because the server may name them in one line or spread
        // them over several, and may repeat one. A set is also sorted, as std::includes requires
        // of both ranges.
        std::set<std::string> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()) &&
               std::chrono::steady_clock::now() < end) {
            const json line = next(500);
            // Hello and heartbeat lines have no "changed" and are passed over, as is the null that
            // next gives when no line came in its 500 ms.
            if (line.is_object() && line.contains("changed"))
                for (const json &c : line["changed"])
                    seen.insert(c.get<std::string>());
        }
        return seen;
    }
};

TEST_F(RemoteApi, EveryPageHearsWhatChanged) {
    start(smallCatalogue());
    EventStream first, second;
    ASSERT_TRUE(first.open(server->port()));
    ASSERT_TRUE(second.open(server->port()));
    EXPECT_EQ(first.stream.head().status, 200);
    EXPECT_EQ(first.stream.head().header("Content-Type"), "application/x-ndjson");
    EXPECT_EQ(first.stream.head().header("Cache-Control"), "no-store");
    EXPECT_EQ(first.stream.head().header("X-Content-Type-Options"), "nosniff");
    for (EventStream *s : {&first, &second})
        EXPECT_EQ(s->next(), json::parse(R"({"hello":true})"));
    // Quiet until something changes.
    EXPECT_EQ(first.next(300), nullptr);

    ASSERT_EQ(
        send("PUT", "/api/favourites", R"({"singer":"花子","machine":"DAM","number":"1234-56"})")
            ->status,
        200);
    for (EventStream *s : {&first, &second})
        EXPECT_EQ(s->next(), json::parse(R"({"changed":["favourites"]})"));
    ASSERT_EQ(send("POST", "/api/send", R"({"machine":"DAM","number":"1234-56"})")->status, 202);
    // A send changes state several times, so how many lines it gives depends on timing. Only the
    // set of names is fixed, and it must hold these two and nothing else.
    for (EventStream *s : {&first, &second})
        EXPECT_EQ(s->changesUntil({"sends", "history"}),
                  (std::set<std::string>{"sends", "history"}));
    // The refusal has no such field, so value gives the -1 passed as its default.
    EXPECT_EQ(json::parse(get("/api/owner/status")->body).value("pages_open", -1), -1)
        << "a guest's key read the owner's status";
    auto status = client->get("/api/owner/status", {{"X-Tunedeck-Key", ownerKey}});
    EXPECT_EQ(json::parse(status->body)["pages_open"], 2);

    // Without the key there is no stream.
    EventStream stranger;
    ASSERT_TRUE(stranger.open(server->port(), "00000000000000000000000000000000"));
    EXPECT_EQ(stranger.stream.head().status, 403);

    // The server's stop ends every stream at once.
    const auto begun = std::chrono::steady_clock::now();
    // The streams are still open and quiet here. The stop has to wake and end them itself; if it
    // waited for the pages to leave, or for the next heartbeat, it would take longer than three
    // seconds.
    stopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    std::string line;
    // Lines written before the stop may still be unread, so they are drained until the stream
    // gives no more. The time is then checked again from the same start.
    while (first.stream.readLine(line, 1000)) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
}

TEST_F(RemoteApi, AQuietStreamHasItsHeartbeat) {
    // Set before start, which passes it to the events; the usual interval would be longer than
    // next is ready to wait.
    heartbeat = std::chrono::milliseconds(200);
    start(smallCatalogue());
    EventStream page;
    ASSERT_TRUE(page.open(server->port()));
    EXPECT_EQ(page.next(), json::parse(R"({"hello":true})"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(page.next(), json::parse(R"({"heartbeat":true})"));
}

TEST_F(RemoteApi, AStreamWhosePageLeftIsClosedAtOnce) {
    start(smallCatalogue());
    // An address's whole share in quiet streams, then the pages go away: the
    // server sees it while the streams wait, and the address is served again.
    const std::string ask =
        "GET /api/events HTTP/1.1\r\nHost: x\r\nX-Tunedeck-Key: " + std::string(key) + "\r\n\r\n";
    std::vector<int> pages;
    for (unsigned i = 0; i < remote::connectionsPerAddress; ++i) {
        const int fd = connectFrom(server->port(), "127.0.0.3");
        ASSERT_GE(fd, 0);
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        pages.push_back(fd);
    }
    for (int fd : pages)
        EXPECT_NE(readUntil(fd, "{\"hello\":true}"), "");
    const http::Headers owner = {{"X-Tunedeck-Key", ownerKey}};
    EXPECT_EQ(json::parse(client->get("/api/owner/status", owner)->body)["pages_open"],
              remote::connectionsPerAddress);
    for (int fd : pages)
        ::close(fd);
    json open;
    // The server learns of a closed page by watching the socket while the stream sleeps, so the
    // count falls a little later; up to a second of pauses is allowed. No change is raised
    // meanwhile, so a server that noticed only on its next write would fail.
    for (int i = 0; i < 100; ++i) {
        open = json::parse(client->get("/api/owner/status", owner)->body)["pages_open"];
        if (open == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(open, 0);
    EventStream again;
    ASSERT_TRUE(
        again.stream.open("127.0.0.1", server->port(), "/api/events", {{"X-Tunedeck-Key", key}}));
    EXPECT_EQ(again.stream.head().status, 200);
    // The same address that had filled its share opens a stream again, which shows that the places
    // were given back along with the count of pages.
    const int fd = connectFrom(server->port(), "127.0.0.3");
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    const std::string more = readUntil(fd, "{\"hello\":true}");
    ::close(fd);
    EXPECT_EQ(statusOf(more), 200) << more;
}

// The events without a server: each stream holds the set raised since it
// last wrote, one line for a burst, in a fixed order.
TEST(Events, AStreamHoldsTheChangesRaisedSinceItsLastLine) {
    struct Case {
        const char *what;
        std::vector<remote::Change> raised;
        const char *line; // nullptr: none, the stream waits
    };
    using remote::Change;
    const Case cases[] = {
        {"nothing", {}, nullptr},
        {"one", {Change::history}, R"({"changed":["history"]})"},
        {"one, many times",
         {Change::history, Change::history, Change::history},
         R"({"changed":["history"]})"},
        {"all, in any order",
         {Change::catalogue, Change::favourites, Change::history, Change::sends},
         R"({"changed":["sends","history","favourites","catalogue"]})"},
    };
    for (const Case &c : cases) {
        // An interval of an hour keeps heartbeats out of the test, so each line comes from what is
        // raised here.
        remote::Events events(std::chrono::hours(1));
        int sleeps = 0, wakes = 0;
        // The stream calls the first function when next finds nothing to write and the second when
        // a change comes while it sleeps. Counting the calls shows that the two are paired and not
        // repeated.
        remote::Events::Stream *s = events.open([&] { ++sleeps; }, [&] { ++wakes; });
        std::string line;
        ASSERT_EQ(events.next(s, line), remote::Events::Next::line);
        EXPECT_EQ(line, "{\"hello\":true}\n");
        for (Change change : c.raised)
            events.raise(change);
        // All changes are raised before the stream is asked, so they must come out as one line,
        // without doubles and in the order sends, history, favourites, catalogue, whatever order
        // they were raised in.
        const remote::Events::Next next = events.next(s, line);
        if (c.line == nullptr) {
            EXPECT_EQ(next, remote::Events::Next::wait) << c.what;
            EXPECT_EQ(sleeps, 1) << c.what;
            // The change that comes wakes the stream once, however many come.
            events.raise(Change::sends);
            events.raise(Change::sends);
            // The first change wakes the stream; the second finds it awake already and only joins
            // the set, so one wake and one line stand for both.
            EXPECT_EQ(wakes, 1) << c.what;
            ASSERT_EQ(events.next(s, line), remote::Events::Next::line) << c.what;
            EXPECT_EQ(line, "{\"changed\":[\"sends\"]}\n") << c.what;
        } else {
            ASSERT_EQ(next, remote::Events::Next::line) << c.what;
            EXPECT_EQ(line, std::string(c.line) + "\n") << c.what;
            EXPECT_EQ(wakes, 0) << c.what; // it never waited
            // Writing the line empties the set, so the same changes are not told twice.
            EXPECT_EQ(events.next(s, line), remote::Events::Next::wait) << c.what;
        }
        // After the stop a stream gets end from next but is still the caller's to close, and only
        // then does the count of pages fall to 0. Opening after the stop gives null, so a late
        // page cannot start a stream that nothing would end.
        events.stop();
        EXPECT_EQ(events.next(s, line), remote::Events::Next::end) << c.what;
        events.close(s);
        EXPECT_EQ(events.pagesOpen(), 0u);
        EXPECT_EQ(events.open([] {}, [] {}), nullptr) << "a stream opened after the stop";
    }
}

} // namespace
