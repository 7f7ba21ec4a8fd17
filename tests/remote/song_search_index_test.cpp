// The remote's search indexes each catalogue it is given in the background:
// it answers by the scan until the index is ready and by the index after, the
// same songs either way, and a catalogue that takes over is indexed in turn
// while the old one's index lets it go. A catalogue loaded again is indexed
// before it takes over, the old index answering meanwhile.
#include "remote/catalogue_holder.h"
#include "remote/song_search.h"

#include "tests/support/run_program.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string header = std::string(138, 'h') + "\r\n";

std::shared_ptr<const td::CatalogueImage> imageOf(const std::string &dir,
                                                  const std::vector<const char *> &titles) {
    std::string text = header;
    for (const char *t : titles) {
        searchtest::Song s;
        s.title = "\"" + testsupport::sjis(t) + "\"";
        s.numbers[1] = "1234-56";
        text += searchtest::line(s);
    }
    const std::string path = dir + "/tunedeck.csv";
    testsupport::writeFile(path, text);
    std::string why;
    auto image = td::loadCatalogueImage(path, why);
    EXPECT_NE(image, nullptr) << why;
    return image;
}

std::vector<std::string> titlesFound(remote::SongSearch &songs, const char *typed) {
    remote::SongQuery q;
    q.anyText = typed;
    q.machines = {1};
    std::vector<std::string> out;
    for (const remote::FoundSong &s : songs.find(q).songs)
        out.push_back(s.title);
    return out;
}

TEST(SongSearchIndex, AnswersTheSameBeforeAndAfterItsIndexAndIndexesEachCatalogue) {
    const std::string dir = testsupport::makeTempDirectory();
    std::shared_ptr<const td::CatalogueImage> first =
        imageOf(dir, {"こいのうた", "はつこい", "さくら"});
    std::atomic<std::shared_ptr<const td::CatalogueImage>> serving{first};
    std::weak_ptr<const td::CatalogueImage> firstGone = first;
    first = nullptr;
    remote::SongSearch songs([&serving] { return serving.load(); }, 2);

    const std::vector<std::string> wanted = {"こいのうた", "はつこい"};
    EXPECT_EQ(titlesFound(songs, "こい"), wanted); // scanned or indexed, whichever is first
    songs.waitForIndex();
    EXPECT_TRUE(songs.indexed());
    EXPECT_EQ(titlesFound(songs, "こい"), wanted);
    EXPECT_EQ(titlesFound(songs, "koi"), wanted);

    serving.store(imageOf(dir, {"さくらさくら", "こいごころ"}));
    EXPECT_EQ(titlesFound(songs, "さくら"), std::vector<std::string>{"さくらさくら"});
    songs.waitForIndex();
    EXPECT_TRUE(songs.indexed());
    EXPECT_EQ(titlesFound(songs, "さくら"), std::vector<std::string>{"さくらさくら"});
    // The first catalogue's index held it; the new index let it go.
    EXPECT_TRUE(firstGone.expired());
    testsupport::removeTree(dir);
}

TEST(SongSearchIndex, ACatalogueLoadedAgainTakesOverWithItsIndex) {
    const std::string dir = testsupport::makeTempDirectory();
    imageOf(dir, {"こいのうた", "さくら"});
    remote::CatalogueHolder holder(dir + "/tunedeck.csv");
    std::string why;
    ASSERT_TRUE(holder.load(why)) << why;
    remote::SongSearch songs([&holder] { return holder.current(); }, 2);
    holder.beforeServing([&songs](const auto &next) { songs.prepare(next); });
    holder.startWatching();
    songs.waitForIndex();

    imageOf(dir, {"さくらさくら", "こいごころ"});
    holder.reloadNow();
    for (int i = 0; i < 500 && holder.reloads() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(holder.reloads(), 1u);
    // Not scanned for a moment after: the new catalogue came with its index.
    EXPECT_TRUE(songs.indexed());
    EXPECT_EQ(titlesFound(songs, "さくら"), std::vector<std::string>{"さくらさくら"});
    holder.stop();
    testsupport::removeTree(dir);
}

} // namespace
