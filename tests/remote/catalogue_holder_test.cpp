// The catalogue as it is now: a changed tunedeck.csv takes over once it is
// loaded, whether it was replaced by a rename or written in place; one that
// fails the checks leaves the old one serving and says why; a search holding
// the old one ends on it, and a third catalogue waits until it is let go.
#include "remote/catalogue_holder.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// 138 letters and a CRLF make 140 bytes. The expected texts below leave them out, so a view starts
// after this line and it is not counted among the songs.
const std::string header = std::string(138, 'h') + "\r\n";

// The bytes are copied into the returned string, so the result stays good after the image is let
// go. A null image gives "(none)", which keeps a failed comparison readable.
std::string textOf(const std::shared_ptr<const td::CatalogueImage> &image) {
    if (image == nullptr) return "(none)";
    const td::CatalogueView view = image->view();
    return {view.text, view.length};
}

// Waits up to 5 s for done; whether it came.
bool waitFor(const std::function<bool()> &done) {
    // 500 rounds of 10 ms make the 5 s, not counting the time done itself takes.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return done();
}

class Holder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testsupport::makeTempDirectory();
        path = dir + "/tunedeck.csv";
        testsupport::writeFile(path, header + "one\r\ntwo\r\n");
        // These short timings let a change be noticed well within waitFor's 5 s.
        holder = std::make_unique<remote::CatalogueHolder>(path, remote::WatchTiming{250ms, 500ms});
        std::string why;
        ASSERT_TRUE(holder->load(why)) << why;
        // The hook is set before the watching starts, so no reload can go by uncounted. The load
        // above is not a reload: reloads() is still 0 after it.
        holder->onReloaded([this] { ++hooks; });
        holder->startWatching();
    }
    void TearDown() override {
        // The holder goes first, while what its hook uses still exists: hooks is declared after
        // holder, so left to the destructors it would be gone before the holder was.
        holder.reset();
        testsupport::removeTree(dir);
    }
    // The new text is written in full under another name in the same folder, then renamed over the
    // path, so a reader of the path finds either the old file or the whole new one.
    void replaceByRename(const std::string &text) {
        testsupport::writeFile(dir + "/new.csv", text);
        std::filesystem::rename(dir + "/new.csv", path);
    }
    std::string dir;
    std::string path;
    std::unique_ptr<remote::CatalogueHolder> holder;
    // Atomic, so the hook may count on another thread while the test polls.
    std::atomic<int> hooks{0};
};

} // namespace

TEST_F(Holder, AChangedFileTakesOverOnceLoaded) {
    EXPECT_EQ(textOf(holder->current()), "one\r\ntwo\r\n");
    EXPECT_EQ(holder->status().songs, 2u);
    // The cases run in order on one file, each starting from what the one before left. The second
    // ends in "z" without a line break, which still counts as a song; the third appends "w\r\n" to
    // it, giving "zw" and again 3 songs.
    struct Case {
        const char *how;
        std::function<void()> change;
        std::string text;
        std::size_t songs;
    } cases[] = {
        {"replaced by a rename", [this] { replaceByRename(header + "a\r\nb\r\nc\r\n"); },
         "a\r\nb\r\nc\r\n", 3},
        {"written in place, slowly, in parts",
         [this] {
             // O_TRUNC empties the same file rather than putting a new one in its place, so for
             // some 80 ms the path holds an unfinished catalogue.
             const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
             ASSERT_GE(fd, 0);
             const std::string parts[] = {header, "x\r\n", "y\r\n", "z"};
             for (const std::string &part : parts) {
                 ASSERT_EQ(::write(fd, part.data(), part.size()),
                           static_cast<ssize_t>(part.size()));
                 std::this_thread::sleep_for(20ms);
             }
             ::close(fd);
         },
         "x\r\ny\r\nz", 3},
        {"appended to",
         [this] {
             FILE *f = std::fopen(path.c_str(), "ab");
             std::fputs("w\r\n", f);
             std::fclose(f);
         },
         "x\r\ny\r\nzw\r\n", 3},
    };
    int reloads = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        c.change();
        ++reloads;
        // The count must match exactly: a part loaded on the way would show up as a wrong text or
        // as one reload too many.
        ASSERT_TRUE(
            waitFor([&] { return holder->reloads() == static_cast<std::uint64_t>(reloads); }));
        EXPECT_EQ(textOf(holder->current()), c.text) << "the whole file, not a part of it";
        const remote::CatalogueStatus status = holder->status();
        EXPECT_EQ(status.songs, c.songs);
        EXPECT_EQ(status.reloadError, "");
        // The hook is called after the catalogue takes over.
        EXPECT_TRUE(waitFor([&] { return hooks.load() == reloads; })) << hooks.load();
    }
    // Longer than either of the fixture's two durations, so a needless reload has time to show.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(holder->reloads(), 3u) << "a file left as it is is not loaded again";
}

TEST_F(Holder, AFileThatFailsTheChecksLeavesTheOldOneServing) {
    // Order matters here too: removing the file frees the path for the folder, and the third case
    // clears that folder before it creates a file.
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::string why;
    } cases[] = {
        {"removed", [this] { std::filesystem::remove(path); }, " is not there"},
        {"a folder", [this] { std::filesystem::create_directory(path); },
         " is a folder, not a catalogue file"},
        {"larger than the finder loads",
         [this] {
             std::filesystem::remove_all(path);
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
             // Setting the length is enough to go one byte over the limit; no half gigabyte has to
             // be written.
             ASSERT_EQ(::ftruncate(fd, td::catalogueMaxBytes + 1), 0);
             ::close(fd);
         },
         " is too large: 536870912 bytes, and the finder loads at most 536870911"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // The whole message is compared, and each case has its own, so an error left from the case
        // before cannot pass for this one.
        ASSERT_TRUE(waitFor([&] { return holder->status().reloadError == path + c.why; }))
            << holder->status().reloadError;
        EXPECT_EQ(textOf(holder->current()), "one\r\ntwo\r\n");
        EXPECT_EQ(holder->status().songs, 2u);
        // A refused file does not count as a reload.
        EXPECT_EQ(holder->reloads(), 0u);
    }
    // Mended, it takes over, and the error goes.
    std::filesystem::remove_all(path);
    replaceByRename(header + "mended\r\n");
    ASSERT_TRUE(waitFor([&] { return holder->reloads() == 1; }));
    EXPECT_EQ(textOf(holder->current()), "mended\r\n");
    EXPECT_EQ(holder->status().reloadError, "");
    EXPECT_TRUE(waitFor([&] { return hooks.load() == 1; }))
        << hooks.load() << ": an event for a load that failed?";
}

TEST_F(Holder, ASearchEndsOnTheCatalogueItStartedOnAndAThirdWaitsForIt) {
    // This shared pointer stands for a running search. It keeps the first image alive, and old
    // points into that image, so old may be read only while inFlight is held.
    const auto inFlight = holder->current();
    const td::CatalogueView old = inFlight->view();
    replaceByRename(header + "second\r\n");
    ASSERT_TRUE(waitFor([&] { return holder->reloads() == 1; }));
    EXPECT_EQ(textOf(holder->current()), "second\r\n");
    EXPECT_EQ(std::string(old.text, old.length), "one\r\ntwo\r\n") << "the old one is still whole";

    // At most two catalogues: the one serving and the one coming in.
    replaceByRename(header + "third\r\n");
    // With the first held and the second serving, the third file has to wait, however long it has
    // been there.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(holder->reloads(), 1u) << "loaded while a search held the first";
    EXPECT_EQ(textOf(holder->current()), "second\r\n");
    EXPECT_EQ(std::string(old.text, old.length), "one\r\ntwo\r\n");
}

TEST_F(Holder, AThirdCatalogueComesInWhenTheSearchOnTheFirstEnds) {
    auto inFlight = holder->current();
    replaceByRename(header + "second\r\n");
    ASSERT_TRUE(waitFor([&] { return holder->reloads() == 1; }));
    replaceByRename(header + "third\r\n");
    std::this_thread::sleep_for(200ms);
    // Lets the first catalogue go. The file is not touched again, so the third must come in from
    // the change already made.
    inFlight.reset();
    ASSERT_TRUE(waitFor([&] { return holder->reloads() == 2; }));
    EXPECT_EQ(textOf(holder->current()), "third\r\n");
}

TEST_F(Holder, ReloadNowReadsTheFileAgainAtOnce) {
    // A second holder on the same path, with its own count of reloads. Its 60 s durations lie far
    // beyond waitFor's 5 s, so the reload seen below does not come from their running out.
    remote::CatalogueHolder slow(path, remote::WatchTiming{60s, 60s});
    std::string why;
    ASSERT_TRUE(slow.load(why)) << why;
    slow.startWatching();
    replaceByRename(header + "now\r\n");
    slow.reloadNow();
    ASSERT_TRUE(waitFor([&] { return slow.reloads() == 1; }));
    EXPECT_EQ(textOf(slow.current()), "now\r\n");
}

TEST(CatalogueAtStart, WhatCannotBeServedIsOneLineNamingTheFolderAndTheFix) {
    const std::string dir = testsupport::makeTempDirectory();
    const std::string path = dir + "/tunedeck.csv";
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {"no file", [] {},
         "no catalogue in " + dir +
             " (tunedeck.csv): make one with tunedeck-import songs.csv -o tunedeck.csv, or give "
             "--dir the folder that holds it"},
        {"a folder", [&] { std::filesystem::create_directory(path); },
         path + " is a folder, not a catalogue file: put the catalogue there in its place "
                "(tunedeck-import songs.csv -o tunedeck.csv)"},
        {"too large",
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
             ASSERT_EQ(::ftruncate(fd, td::catalogueMaxBytes + 1), 0);
             ::close(fd);
         },
         path + " is too large: 536870912 bytes, and the finder loads at most 536870911: import "
                "fewer songs into it (tunedeck-check tunedeck.csv says more)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, be it a folder or a file; a path that does not exist
        // is no error.
        std::filesystem::remove_all(path);
        c.make();
        remote::CatalogueHolder holder(path);
        std::string why;
        td::ImageRefusal refusal = td::ImageRefusal::none;
        // A failed load fills in both the reason and its kind, and cannotServeLine needs the two
        // to choose the advice that ends the line.
        ASSERT_FALSE(holder.load(why, &refusal));
        EXPECT_EQ(remote::cannotServeLine(dir, why, refusal), c.line);
        // After a failed first load there is nothing to serve, so callers must expect null here.
        EXPECT_EQ(holder.current(), nullptr);
    }
    testsupport::removeTree(dir);
}

// The two times lie 123 s apart, hence 01:02:03 and 01:00:00. A file time of 0 becomes an empty
// string, while an empty error becomes null. The dumped text is compared whole, so the order of
// the keys is fixed as well.
TEST(CatalogueStatus, ItsJson) {
    const struct {
        remote::CatalogueStatus status;
        const char *json;
    } cases[] = {
        {{300000, 1798851723, 1798851600, ""},
         R"({"songs":300000,"loaded_at":"2027-01-02T01:02:03Z","file_changed_at":"2027-01-02T01:00:00Z","reload_error":null})"},
        {{2, 1798851723, 0, "/srv/room/tunedeck.csv is not there"},
         R"({"songs":2,"loaded_at":"2027-01-02T01:02:03Z","file_changed_at":"","reload_error":"/srv/room/tunedeck.csv is not there"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(remote::catalogueStatusJson(c.status).dump(), c.json);
}
