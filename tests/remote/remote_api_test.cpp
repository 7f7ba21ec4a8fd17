// The remote's API, served in-process on loopback over a small catalogue,
// with a sender script in the catalogue's folder.
#include "machines/send_history.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/send_queue.h"
#include "remote/server.h"
#include "remote/song_search.h"
#include "tests/support/run_program.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using searchtest::Song;
using testsupport::sjis;

constexpr char key[] = "00112233445566778899aabbccddeeff";

// Machines by index: 1 DAM, 2 Joysound, 9 the one with a Shift-JIS name.
constexpr int dam = 1, joysound = 2, gokuu = 9;

Song song(const std::string &title, const std::string &artist,
          std::vector<std::pair<int, std::string>> numbers, const std::string &reading = "") {
    Song s;
    s.title = "\"" + sjis(title) + "\"";
    s.artist = "\"" + sjis(artist) + "\"";
    s.titleReading1 = "\"" + sjis(reading) + "\"";
    for (auto &[m, n] : numbers)
        s.numbers[static_cast<std::size_t>(m)] = n;
    return s;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sender: logs "LETTER NUMBER", waits while the file "hold" is there,
// and ends with the status the file "status" holds (0 when none).
constexpr char senderScript[] = "#!/bin/sh\n"
                                "while [ -e hold ]; do sleep 0.02; done\n"
                                "printf '%s %s\\n' \"$1\" \"$2\" >> irsender.log\n"
                                "[ -e status ] && exit \"$(cat status)\"\n"
                                "exit 0\n";

class RemoteApi : public searchtest::SearchFixture {
  protected:
    void SetUp() override {
        SearchFixture::SetUp();
        testsupport::writeFile("irsender", senderScript);
        ::chmod("irsender", 0755);
    }
    void TearDown() override {
        stopServer();
        SearchFixture::TearDown();
    }

    void start(const std::string &catalogue, std::vector<int> machines = {dam, joysound, gokuu}) {
        load(catalogue);
        std::string why;
        history = std::make_unique<remote::History>();
        ASSERT_TRUE(history->open(why)) << why;
        favourites = std::make_unique<remote::Favourites>();
        ASSERT_TRUE(favourites->open(why)) << why;
        songs = std::make_unique<remote::SongSearch>(handle, lastPage);
        sends = std::make_unique<remote::SendQueue>(*history);
        server = std::make_unique<remote::RemoteServer>(
            remote::RemoteParts{*songs, *history, *favourites, *sends, machines, key});
        ASSERT_TRUE(server->bind("127.0.0.1", 0));
        serving = std::thread([this] { server->serve(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Until the server listens.
        for (int i = 0; i < 200 && !client->Get("/"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // As the program stops: the sends first, then the server.
    void stopServer() {
        if (!server) return;
        sends->stop();
        server->stop();
        serving.join();
        server.reset();
        sends.reset();
    }

    httplib::Headers withKey() const { return {{"X-Tunedeck-Key", key}}; }
    httplib::Result get(const std::string &path) { return client->Get(path, withKey()); }
    json getJson(const std::string &path) {
        auto r = get(path);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        return json::parse(r->body);
    }
    httplib::Result send(const std::string &method, const std::string &path,
                         const std::string &body) {
        if (method == "POST") return client->Post(path, withKey(), body, "application/json");
        if (method == "PUT") return client->Put(path, withKey(), body, "application/json");
        return client->Delete(path, withKey(), body, "application/json");
    }
    // The history once the send with id is no longer waiting or sending.
    json finished(long id) {
        for (int i = 0; i < 500; ++i) {
            for (const json &e : getJson("/api/history"))
                if (e["id"] == id && e["state"] != "queued" && e["state"] != "sending") return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "send " << id << " did not finish";
        return {};
    }
    // The titles of the rows, with their machines and numbers.
    static std::vector<std::string> rowsOf(const json &found) {
        std::vector<std::string> out;
        for (const json &r : found["rows"])
            out.push_back(r["title"].get<std::string>() + " " + r["machine"].get<std::string>() +
                          " " + r["number"].get<std::string>());
        return out;
    }

    std::unique_ptr<remote::History> history;
    std::unique_ptr<remote::Favourites> favourites;
    std::unique_ptr<remote::SongSearch> songs;
    std::unique_ptr<remote::SendQueue> sends;
    std::unique_ptr<remote::RemoteServer> server;
    std::unique_ptr<httplib::Client> client;
    std::thread serving;
};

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
        httplib::Headers headers;
        int status;
    };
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
            auto r = client->Get(path, c.headers);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->status, c.status) << c.what << " " << path;
            if (c.status == 403) {
                EXPECT_EQ(r->body, "") << c.what;
            }
        }
    }
    auto forbidden =
        client->Post("/api/send", R"({"machine":"DAM","number":"1"})", "application/json");
    EXPECT_EQ(forbidden->status, 403);
    EXPECT_EQ(readFile("irsender.log"), "");
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
}

TEST_F(RemoteApi, MachinesAreListedInTheOrderGiven) {
    start(smallCatalogue(), {gokuu, dam});
    EXPECT_EQ(getJson("/api/machines"),
              json::parse(R"([{"name":"孫悟空","letter":"S"},{"name":"DAM","letter":"D"}])"));
}

TEST_F(RemoteApi, SearchGivesTheFindersRows) {
    start(smallCatalogue());
    struct Case {
        const char *query;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"title=%E6%81%8B", {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777"}}, // 恋
        {"artist=%E6%81%8B", {"朝の道 Joysound 42"}},                       // 恋
        {"title_reading=%E3%82%B3%E3%82%A4",
         {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777", "夜の海 DAM 5000", "夜の海 孫悟空 9"}},
        {"title=%22%E6%81%8B", {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777"}}, // "恋: at the start
        {"title=%E6%AD%8C%22", {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777"}}, // 歌": at the end
        {"title=%22%E6%AD%8C", {}},
        {"number=777", {"恋の歌 Joysound 777"}},
        {"title=%E6%81%8B&machines=Joysound", {"恋の歌 Joysound 777"}},
        {"title_reading=%E3%82%B3%E3%82%A4&machines=%E5%AD%AB%E6%82%9F%E7%A9%BA,DAM",
         {"恋の歌 DAM 1234-56", "夜の海 DAM 5000", "夜の海 孫悟空 9"}},
        {"title=%E6%81%8B&artist=%E5%B1%B1%E7%94%B0",
         {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777"}},
        {"title=%E6%81%8B&artist=%E6%B5%B7", {}},
        // The one box: title, artist or a reading, each row once, in the catalogue's order.
        {"q=%E6%81%8B", {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777", "朝の道 Joysound 42"}},
        {"q=%E3%82%B3%E3%82%A4",
         {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777", "夜の海 DAM 5000", "夜の海 孫悟空 9"}},
        // Folded, as tunedeck --fold: hiragana finds the katakana readings.
        {"q=%E3%81%93%E3%81%84",
         {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777", "夜の海 DAM 5000", "夜の海 孫悟空 9"}},
        {"title_reading=%E3%81%93%E3%81%84",
         {"恋の歌 DAM 1234-56", "恋の歌 Joysound 777", "夜の海 DAM 5000", "夜の海 孫悟空 9"}},
        {"q=%E6%81%8B&machines=DAM", {"恋の歌 DAM 1234-56"}},
        {"q=%F0%9F%8E%A4", {}}, // a character Shift-JIS has no form for
        {"q=zzz", {}},
    };
    for (const Case &c : cases) {
        const json found = getJson(std::string("/api/search?") + c.query);
        EXPECT_EQ(rowsOf(found), c.rows) << c.query;
        EXPECT_EQ(found["complete"], true) << c.query;
    }
    const json row = getJson("/api/search?number=1234-56")["rows"][0];
    EXPECT_EQ(row,
              json::parse(R"({"title":"恋の歌","artist":"山田花子","title_reading":"コイノウタ",
        "artist_reading":"","memo":"","machine":"DAM","letter":"D","number":"1234-56"})"));
}

TEST_F(RemoteApi, SearchSaysWhenRowsAreLeftOut) {
    std::string catalogue;
    for (int i = 0; i < 120; ++i)
        catalogue += line(song("歌" + std::to_string(i), "a", {{dam, std::to_string(1000 + i)}}));
    start(catalogue);
    // 歌1, 歌10 to 歌19 and 歌100 to 歌119.
    const json all = getJson("/api/search?title=%E6%AD%8C1");
    EXPECT_EQ(all["rows"].size(), 31u);
    EXPECT_EQ(all["complete"], true);
    const json capped = getJson("/api/search?title=%E6%AD%8C1&limit=5");
    EXPECT_EQ(rowsOf(capped),
              (std::vector<std::string>{"歌1 DAM 1001", "歌10 DAM 1010", "歌11 DAM 1011",
                                        "歌12 DAM 1012", "歌13 DAM 1013"}));
    EXPECT_EQ(capped["complete"], false);
    // The finder stops at its limit and lists nothing: nor does the remote.
    for (const char *query : {"artist=a", "q=a"}) {
        const json stopped = getJson(std::string("/api/search?") + query);
        EXPECT_EQ(stopped["rows"].size(), 0u) << query;
        EXPECT_EQ(stopped["complete"], false) << query;
    }
}

TEST_F(RemoteApi, CatalogueBytesReachThePageAsText) {
    Song bad;
    bad.title = "\"\x82\x20\xFF\x81\x7F" + sjis("曲") +
                "\"";                       // a cut pair, no character, a pair with no trail
    bad.artist = "\"a\x01<b>\x1b[1m\x7f\""; // control bytes and markup
    bad.numbers[dam] = "1";
    start(line(bad));
    auto r = get("/api/search?number=1");
    ASSERT_TRUE(r);
    for (char c : r->body)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            << "raw control byte in " << r->body;
    const json row = json::parse(r->body)["rows"][0];
    EXPECT_EQ(row["title"], "\uFFFD \uFFFD\uFFFD\x7f曲");
    EXPECT_EQ(row["artist"], "a\x01<b>\x1b[1m\x7f");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(RemoteApi, ASendRunsTheSenderAndIsKeptInTheHistory) {
    start(smallCatalogue());
    auto r = send("POST", "/api/send", R"({"machine":"DAM","number":"1234-56","singer":"花子"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    const json asked = json::parse(r->body);
    EXPECT_EQ(asked["state"], "queued");
    const json done = finished(asked["id"]);
    EXPECT_EQ(done["state"], "sent");
    EXPECT_EQ(done["outcome"], "送信しました");
    EXPECT_EQ(done["title"], "恋の歌");
    EXPECT_EQ(done["artist"], "山田花子");
    EXPECT_EQ(done["singer"], "花子");
    EXPECT_EQ(done["letter"], "D");
    EXPECT_EQ(readFile("irsender.log"), "D 1234-56\n");
    const std::string file = readFile(td::historyFileName);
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
            testsupport::writeFile("irsender", senderScript);
            ::chmod("irsender", 0755);
        } else {
            ::unlink("irsender");
        }
        auto r = send("POST", "/api/send", R"({"machine":"Joysound","number":"777"})");
        ASSERT_EQ(r->status, 202);
        const json done = finished(json::parse(r->body)["id"]);
        EXPECT_EQ(done["state"], c.state) << (c.status ? c.status : "none");
        EXPECT_EQ(done["outcome"], c.outcome) << (c.status ? c.status : "none");
    }
}

TEST_F(RemoteApi, SendsWaitTheirTurnAndThoseLeftAtStopAreNotSent) {
    start(smallCatalogue());
    testsupport::writeFile("hold", "");
    std::vector<long> ids;
    for (std::size_t i = 0; i < remote::maxWaitingSends + 1; ++i) {
        auto r = send("POST", "/api/send",
                      R"({"machine":"DAM","number":")" + std::to_string(i) + R"("})");
        ASSERT_EQ(r->status, 202) << i;
        ids.push_back(json::parse(r->body)["id"]);
    }
    // One is with the sender, fifty wait: the next is refused.
    auto full = send("POST", "/api/send", R"({"machine":"DAM","number":"99"})");
    EXPECT_EQ(full->status, 429);
    EXPECT_EQ(getJson("/api/history?limit=1")[0]["state"], "queued");
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::unlink("hold");
    });
    stopServer();
    release.join();
    // The first was sent; the rest were recorded, never run.
    EXPECT_EQ(readFile("irsender.log"), "D 0\n");
    const std::string file = readFile(td::historyFileName);
    std::size_t notSent = 0;
    for (std::size_t at = 0; (at = file.find("\"not_sent\"", at)) != std::string::npos; ++at)
        ++notSent;
    EXPECT_EQ(notSent, remote::maxWaitingSends);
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
    td::ResultRecord record{};
    std::memcpy(record.title, row.title.data(), row.title.size());
    std::memcpy(record.artist, row.artist.data(), row.artist.size());
    std::memcpy(record.numbers[dam], "1234-56", 7);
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
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    td::ResultRecord record{};
    std::memcpy(record.title, "\"t\"", 3);
    std::memcpy(record.numbers[dam], "1", 1);
    td::recordFinderSend(record, dam);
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
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(
        list[0],
        json::parse(
            R"({"machine":"DAM","letter":"D","number":"1234-56","title":"恋の歌","artist":"山田花子"})"));
    EXPECT_EQ(list[1]["title"], "朝の道");
    auto del = send("DELETE", "/api/favourites",
                    R"({"singer":"花子","machine":"DAM","number":"1234-56"})");
    ASSERT_EQ(del->status, 200);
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
    for (std::size_t n = 0; n < remote::favouritesPerSinger; ++n)
        file += "\"満杯\",\"DAM\",\"" + std::to_string(n) + "\",\"t\",\"a\",\"phone-full\"\n";
    for (std::size_t s = 2; s < remote::singersKept; ++s)
        file += "\"s" + std::to_string(s) + "\",\"DAM\",\"1\",\"t\",\"a\",\"phone-other\"\n";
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
        httplib::Headers headers = withKey();
        if (c.phone != nullptr) headers.emplace("X-Tunedeck-Phone", c.phone);
        auto r = std::string(c.method) == "PUT"
                     ? client->Put("/api/favourites", headers, c.body, "application/json")
                     : client->Delete("/api/favourites", headers, c.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (*c.code != 0) {
            EXPECT_EQ(json::parse(r->body)["code"], c.code) << r->body;
        }
    }
    EXPECT_EQ(getJson("/api/favourites?singer=%E8%8A%B1%E5%AD%90").size(), 1u);
    EXPECT_EQ(getJson("/api/favourites?singer=%E6%BA%80%E6%9D%AF").size(),
              remote::favouritesPerSinger);
}

// A request written by hand on a socket of its own; the status it got, 0 for none.
int rawStatus(int port, const std::string &request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 0;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char reply[64] = {};
    const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
    ::close(fd);
    if (n < 12) return 0;
    return std::atoi(reply + 9);
}

TEST_F(RemoteApi, BadInputIsRefused) {
    start(smallCatalogue());
    const std::string k = std::string("X-Tunedeck-Key: ") + key + "\r\n";
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    const std::string big(5000, 'a');
    const std::string body =
        R"({"machine":"DAM","number":"1","singer":")" + std::string(4100, 'x') + "\"}";
    const auto post = [&](const std::string &path, const std::string &text) {
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + k +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
               "\r\nConnection: close\r\n\r\n" + text;
    };
    const auto getPath = [&](const std::string &target) {
        return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + k + "Connection: close\r\n\r\n";
    };
    const Case cases[] = {
        {"a body over 4 KB", post("/api/send", body), 413},
        {"a query over 2 KB", getPath("/api/search?q=" + std::string(2100, 'a')), 414},
        {"headers over 8 KB",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8300, 'a') + "\r\n\r\n", 431},
        {"many headers over 8 KB",
         "GET / HTTP/1.1\r\nHost: x\r\n" +
             [] {
                 std::string h;
                 for (int i = 0; i < 100; ++i)
                     h += "X-H" + std::to_string(i) + ": " + std::string(90, 'a') + "\r\n";
                 return h;
             }() +
             "\r\n",
         431},
        {"a query not UTF-8", getPath("/api/search?q=%FF%FE"), 400},
        {"a query with a control character", getPath("/api/search?q=a%01"), 400},
        {"an unknown search parameter", getPath("/api/search?titel=a"), 400},
        {"a limit of 0", getPath("/api/search?q=a&limit=0"), 400},
        {"a limit over 1000", getPath("/api/search?q=a&limit=1001"), 400},
        {"a history limit not a number", getPath("/api/history?limit=x"), 400},
        {"an unknown machine in the search", getPath("/api/search?q=a&machines=DAM,Nope"), 400},
        {"a machine not listed here", getPath("/api/search?q=a&machines=GIGA"), 400},
        {"a body that is no JSON", post("/api/send", "{machine:"), 400},
        {"a JSON body not UTF-8",
         post("/api/send", "{\"machine\":\"DAM\",\"number\":\"1\",\"singer\":\"\xff\"}"), 400},
        {"a JSON array", post("/api/send", "[]"), 400},
        {"an unknown machine", post("/api/send", R"({"machine":"Nope","number":"1"})"), 400},
        {"a machine not listed", post("/api/send", R"({"machine":"GIGA","number":"1"})"), 400},
        {"a number too long", post("/api/send", R"({"machine":"DAM","number":"1234567890"})"), 400},
        {"a number with a letter", post("/api/send", R"({"machine":"DAM","number":"12a"})"), 400},
        {"an empty number", post("/api/send", R"({"machine":"DAM","number":""})"), 400},
        {"a number that is no string", post("/api/send", R"({"machine":"DAM","number":12})"), 400},
        {"a favourite with no singer", post("/api/send", R"({"machine":"DAM"})"), 400},
        {"a path up and out", getPath("/../../etc/passwd"), 404},
        {"a path to a source file", getPath("/remote/server.cpp"), 404},
        {"a path to the catalogue", getPath("/tunedeck.csv"), 404},
        {"a path with an encoded climb", getPath("/%2e%2e/%2e%2e/etc/passwd"), 404},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rawStatus(server->port(), c.request), c.status) << c.what;
    EXPECT_EQ(readFile("irsender.log"), "");
}

TEST_F(RemoteApi, EveryResponseCarriesThePolicyHeaders) {
    start(smallCatalogue());
    std::vector<httplib::Result> results;
    results.push_back(client->Get("/"));
    results.push_back(client->Get("/app.js"));
    results.push_back(client->Get("/nothing"));
    results.push_back(client->Get("/api/machines"));
    results.push_back(get("/api/machines"));
    results.push_back(get("/api/search?limit=x"));
    results.push_back(send("POST", "/api/send", std::string(5000, 'x')));
    for (const auto &r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'")
            << r->status;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << r->status;
    }
}

TEST_F(RemoteApi, AClientThatSendsItsRequestSlowlyIsCut) {
    start(smallCatalogue());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // A byte now and then, never the head's end: closed by the head's deadline.
    const auto begun = std::chrono::steady_clock::now();
    bool closed = false;
    ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    while (std::chrono::steady_clock::now() - begun <
           std::chrono::seconds(remote::headDeadlineSeconds + 5)) {
        if (::send(fd, "X", 1, MSG_NOSIGNAL) < 0) {
            closed = true;
            break;
        }
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
            closed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ::close(fd);
    EXPECT_TRUE(closed);
}

} // namespace
