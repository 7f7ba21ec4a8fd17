// The files the remote and the finder keep beside the catalogue: what goes
// in comes back at the next start, whatever guests and the catalogue put in
// it, and what others leave in the folder cannot hold or break them.
#include "machines/send_history.h"
#include "remote/csv_line.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::readFile;

namespace {

constexpr char header[] =
    "\"time\",\"machine\",\"letter\",\"number\",\"title\",\"artist\",\"singer\","
    "\"state\",\"outcome\"\n";

// A line of the history as the server writes one.
std::string historyLine(const std::string &time, const std::string &number,
                        const std::string &title = "t") {
    // The texts are pasted in as they are, with no quoting or escaping, so callers must pass ones
    // that hold no quote or newline.
    return "\"" + time + "\",\"DAM\",\"D\",\"" + number + "\",\"" + title +
           "\",\"a\",\"\",\"sent\",\"送信しました\"\n";
}

// The entry starts as queued with an empty outcome. As long as no update finishes it, it shows in
// the running history but does not come back after a restart; the clearing test relies on that.
remote::HistoryEntry entry(const std::string &title, const std::string &artist,
                           const std::string &singer, const std::string &number = "1234-56") {
    return {0, "2027-01-02 03:04:05", "DAM", 'D', number, title, artist, singer, "queued", ""};
}

// A finished send, through the server's history.
void sendThrough(remote::History &h, remote::HistoryEntry e) {
    // The id add returns is the only handle on the entry, as e has been moved from.
    const long id = h.add(std::move(e));
    // Turning the entry to sent is what brings it into the file; the full disk test catches the
    // write failure around this helper.
    h.update(id, td::historySent, td::sentWords);
}

// Each case in a folder of its own, made the current one.
class InFolder : public testing::Test {
  protected:
    // The file names under test are relative, so changing the current folder is what keeps one
    // case's files from another's. The old folder must be noted before the change.
    void SetUp() override {
        old_ = std::filesystem::current_path();
        dir_ = testsupport::makeTempDirectory();
        std::filesystem::current_path(dir_);
    }
    // Go back first: removing the folder the process stands in would leave it without a valid
    // current folder, and the next SetUp asks for one.
    void TearDown() override {
        std::filesystem::current_path(old_);
        testsupport::removeTree(dir_);
    }
    std::filesystem::path old_;
    // Some cases come back here from another folder, so this has to be an absolute path.
    std::string dir_;
};

// The worst texts a guest or a catalogue can give.
const std::vector<std::string> worstTexts = {
    "=cmd|' /C calc'!A0",
    "+1+1",
    "-1",
    "@SUM(1)",
    "\tTab first",
    "\rCR first",
    "'quoted",
    "''=both",
    "'",
    "-",
    "a \"quoted\" word",
    "\"",
    ",",
    "\x1b[31mred\x1b[0m",
    "\x01\x02\x7f",
    "C1 \xc2\x85 \xc2\x9b inside",
    "line\nfeed and\r\nCRLF",
    "back\\slash",
    "\\x41 written by hand",
    "\\\\",
    "ends in \\",
    "恋の歌 =SUM(1)",
    "",
};

// No byte a terminal or spreadsheet would act on, and no cell that starts as
// a formula.
void expectSafeFile(const std::string &file) {
    // Works on raw bytes rather than parsed cells, so it judges what a terminal or spreadsheet
    // would get, without leaning on the reader under test.
    for (std::size_t i = 0; i < file.size(); ++i) {
        // Plain char may be signed; without the cast the bytes of Japanese text would be negative
        // and fail the check against 0x20.
        const auto c = static_cast<unsigned char>(file[i]);
        // Newline is the one control byte let through, since it ends each row. A tab, CR or escape
        // from the worst texts must therefore be stored in some written-out form.
        EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << int(c) << " at " << i;
        EXPECT_NE(c, 0x7F) << "at " << i;
        if (c == 0xC2 && i + 1 < file.size()) {
            const auto next = static_cast<unsigned char>(file[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 at " << i;
        }
        // A quote at the start of the file, or after a comma or newline, is taken to open a cell,
        // and the byte after it is the cell's first. A cell written \"=1\" fails, and one written
        // \"'=1\" passes.
        if (c == '"' && (i == 0 || file[i - 1] == ',' || file[i - 1] == '\n') &&
            i + 1 < file.size()) {
            EXPECT_EQ(std::string("=+-@").find(file[i + 1]), std::string::npos)
                << file.substr(i, 20);
        }
    }
}

TEST_F(InFolder, EveryHistoryLineTheServerWritesComesBackAtTheNextStart) {
    std::string why;
    {
        // The block ends this History before the file is read, so the second one can only know
        // what reached the disk.
        remote::History h;
        ASSERT_TRUE(h.open(why)) << why;
        for (const std::string &text : worstTexts)
            sendThrough(h, entry(text, text, text));
    }
    const std::string file = readFile(td::historyFileName);
    expectSafeFile(file);
    // The reader reports skipped lines on stderr, so empty output shows that each line was
    // accepted, not merely that enough of them were.
    testing::internal::CaptureStderr();
    remote::History again;
    ASSERT_TRUE(again.open(why)) << why;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto back = again.newest(remote::historyKept);
    // Must stop the test on a mismatch, because the loop below indexes back by the size of
    // worstTexts.
    ASSERT_EQ(back.size(), worstTexts.size());
    for (std::size_t i = 0; i < worstTexts.size(); ++i) {
        // newest gives the last send first, so the order is mirrored: with 23 texts, text 0 is at
        // back[22] and text 22 at back[0].
        const remote::HistoryEntry &e = back[worstTexts.size() - 1 - i];
        EXPECT_EQ(e.title, worstTexts[i]);
        EXPECT_EQ(e.artist, worstTexts[i]);
        EXPECT_EQ(e.singer, worstTexts[i]);
        EXPECT_EQ(e.state, "sent");
    }
}

TEST_F(InFolder, EveryHistoryLineTheFinderWritesComesBackAtTheNextStart) {
    // The finder's sends are appended below a header that is already there.
    testsupport::writeFile(td::historyFileName, header);
    std::vector<std::string> sent;
    for (const std::string &text : worstTexts) {
        // The catalogue's fields are Shift-JIS in double quotes; these rows
        // are all ASCII, so their bytes are the same.
        const std::string field = "\"" + text + "\"";
        // The quoted text must fit the record's fixed title field. Texts with a newline or with
        // the lead bytes of the C1 and Japanese samples are left out, as they are not plain ASCII
        // rows.
        if (field.size() > sizeof(td::ResultRecord{}.title) ||
            text.find_first_of("\x80\xc2\xe6\n") != std::string::npos)
            continue;
        // Zeroed first, because the copies below add no terminator and whatever follows the text
        // must be zero bytes.
        td::ResultRecord row{};
        // Only the outer quotes are added and inner ones are not doubled, so a text such as a
        // \"quoted\" word must come back with its own quotes intact.
        std::memcpy(row.title, field.data(), field.size());
        std::memcpy(row.artist, field.data(), field.size());
        // Slot 1 has to match the 1 passed to recordFinderSend below. The 7 bytes are the number
        // without its terminating zero.
        std::memcpy(row.numbers[1], "1234-56", 7);
        td::recordFinderSend(row, 1);
        sent.push_back(text);
    }
    // Guards the filter above: should it ever drop most of the texts, the test fails instead of
    // passing on next to nothing.
    ASSERT_GT(sent.size(), 15u);
    expectSafeFile(readFile(td::historyFileName));
    remote::History h;
    std::string why;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.open(why)) << why;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto back = h.newest(remote::historyKept);
    ASSERT_EQ(back.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Compared with sent, not worstTexts, since skipped texts have no row; the newest is again
        // first.
        EXPECT_EQ(back[sent.size() - 1 - i].title, sent[i]);
        EXPECT_EQ(back[sent.size() - 1 - i].artist, sent[i]);
    }
}

TEST_F(InFolder, EveryFavouriteComesBackAtTheNextStart) {
    std::string why;
    {
        remote::Favourites f;
        ASSERT_TRUE(f.open(why)) << why;
        // Each text gets a singer of its own, so the lookup after the restart must find exactly
        // one song, and the singer's name makes the round trip along with title and artist. The
        // empty text gives the singer \"singer \" with its trailing space.
        for (const std::string &text : worstTexts)
            ASSERT_EQ(f.add({"singer " + text, "DAM", "1", text, text}, "phone-one"),
                      remote::FavouriteChange::done);
    }
    expectSafeFile(readFile(remote::favouritesFileName));
    testing::internal::CaptureStderr();
    remote::Favourites again;
    ASSERT_TRUE(again.open(why)) << why;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const std::string &text : worstTexts) {
        const auto songs = again.of("singer " + text);
        ASSERT_EQ(songs.size(), 1u) << text;
        EXPECT_EQ(songs[0].title, text);
        EXPECT_EQ(songs[0].artist, text);
    }
}

TEST(CellText, EscapesAndGuardsComeOffExactlyAsPutOn) {
    // The cell is what stands between the outer quotes, before guards and escapes are undone.
    struct Case {
        const char *cell;
        const char *text; // nullptr: refused
    };
    // A leading apostrophe comes off only where it guards something: before =, before another
    // apostrophe, or before an escaped tab. Escapes are undone in one pass, so \\\\x41 becomes the
    // four characters \\x41 and not A. Incomplete or unknown escapes such as \\x4 and \\q stay as
    // written. FF can never occur in UTF-8 and is refused, while C3 A9 is a whole character.
    const Case cases[] = {
        {"'=1", "=1"},
        {"''", "'"},
        {"'x", "'x"}, // an apostrophe before a plain text stays
        {"\\x1B", "\x1b"},
        {"\\x1b", "\x1b"},
        {"\\\\x41", "\\x41"},
        {"\\q", "\\q"},
        {"\\x4", "\\x4"},
        {"\\", "\\"},
        {"'\\x09a", "\ta"},
        {"\\xFF", nullptr},
        {"\\xC3\\xA9", "\xc3\xa9"},
    };
    for (const Case &c : cases) {
        std::string text;
        const bool ok = remote::cellText(c.cell, text);
        // For a refused cell only the return value counts; what is left in text is not checked.
        if (c.text == nullptr) {
            EXPECT_FALSE(ok) << c.cell;
        } else {
            EXPECT_TRUE(ok) << c.cell;
            EXPECT_EQ(text, c.text) << c.cell;
        }
    }
}

// What others leave in the folder, and what a flood of guests does: each row
// a folder of its own.
struct BadCase {
    // Shown by SCOPED_TRACE with each failure, as all rows run inside one test.
    const char *name;
    std::function<void()> run;
};

// Runs what might block with a watchdog: a wait for ever fails the test.
template <class F> void withinSeconds(int seconds, F f) {
    ::alarm(static_cast<unsigned>(seconds));
    // If f never returns, SIGALRM's default action ends the whole test program. The alarm(0) after
    // it cancels the timer, so that it cannot go off in a later case.
    f();
    ::alarm(0);
}

// GoogleTest allows one stderr capture at a time, so f must not start another. An ASSERT inside f
// leaves only f, and the caller goes on with whatever was printed up to then.
std::string warningsOf(const std::function<void()> &f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

void fillFavourites(int singers, int songsEach) {
    std::string text = "\"singer\",\"machine\",\"number\",\"title\",\"artist\",\"phone\"\n";
    for (int s = 0; s < singers; ++s)
        for (int n = 0; n < songsEach; ++n)
            text += "\"s" + std::to_string(s) + "\",\"DAM\",\"" + std::to_string(n) +
                    "\",\"t\",\"a\",\"phone-one\"\n";
    testsupport::writeFile(remote::favouritesFileName, text);
}

// Each row runs in an empty folder as the current one. A failed ASSERT returns from that row's
// function only, so the rows after it still run.
const std::vector<BadCase> badCases = {
    {"a torn last line costs only itself, for the server",
     [] {
         testsupport::writeFile(td::historyFileName,
                                std::string(header) + historyLine("2027-01-01 10:00:00", "1") +
                                    "\"2027-01-01 10:00:01\",\"DAM\",\"D\",\"2\",\"t");
         {
             remote::History h;
             std::string why;
             ASSERT_TRUE(h.open(why)) << why;
             const long id = h.add(entry("after", "a", ""));
             h.update(id, td::historySent, td::sentWords);
         }
         remote::History again;
         std::string why;
         const std::string warned = warningsOf([&] { ASSERT_TRUE(again.open(why)); });
         EXPECT_NE(warned.find("1 line skipped, at line 3;"), std::string::npos) << warned;
         const auto back = again.newest(10);
         ASSERT_EQ(back.size(), 2u);
         EXPECT_EQ(back[0].title, "after");
     }},
    {"a torn last line costs only itself, for the finder",
     [] {
         testsupport::writeFile(td::historyFileName,
                                std::string(header) + "\"2027-01-01 10:00:01\",\"DAM\",\"D\",\"2");
         const std::string line = historyLine("2027-01-01 10:00:02", "3", "finder's");
         ASSERT_TRUE(td::appendToHistory(line.data(), line.size()));
         // The finder must end the torn line with a newline of its own before it writes. The torn
         // text itself is left in place.
         EXPECT_EQ(readFile(td::historyFileName),
                   std::string(header) + "\"2027-01-01 10:00:01\",\"DAM\",\"D\",\"2\n" + line);
     }},
    {"a history of many sends keeps the newest, up to what the API shows",
     [] {
         std::string text = header;
         for (int i = 0; i < 25000; ++i)
             text += historyLine("2027-01-01 10:00:00", std::to_string(i));
         testsupport::writeFile(td::historyFileName, text);
         remote::History h;
         std::string why;
         ASSERT_TRUE(h.open(why)) << why;
         sendThrough(h, entry("newest", "a", ""));
         // Asks for five more than are kept, to show that the limit holds whatever the caller
         // wants.
         const auto back = h.newest(remote::historyKept + 5);
         ASSERT_EQ(back.size(), remote::historyKept);
         EXPECT_EQ(back[0].title, "newest");
         EXPECT_EQ(back[1].number, "24999");
         // After the new send at index 0, index k holds number 25000 - k. The last index is
         // historyKept - 1, which gives 25000 - historyKept + 1.
         EXPECT_EQ(back.back().number, std::to_string(25000 - remote::historyKept + 1));
     }},
    {"a history of junk is said in one line",
     [] {
         std::string text = header;
         // Each junk line opens a quote that it never closes. The reader must give up at the
         // line's end; otherwise the first one would swallow the rest, including the good send at
         // the bottom.
         for (int i = 0; i < 50000; ++i)
             text += "junk,\"\n";
         text += historyLine("2027-01-01 10:00:00", "1");
         testsupport::writeFile(td::historyFileName, text);
         remote::History h;
         std::string why;
         const std::string warned = warningsOf([&] { ASSERT_TRUE(h.open(why)) << why; });
         EXPECT_EQ(warned, "tunedeck-serve: tunedeck-history.csv: 50000 lines skipped, at lines "
                           "2, 3, 4, 5, 6, …; the first: a quoted field is not closed\n");
         EXPECT_EQ(h.newest(10).size(), 1u);
     }},
    {"a line with no end in sight is passed over, not held",
     [] {
         testsupport::writeFile(td::historyFileName, std::string(header) + "\"" +
                                                         std::string(3 << 20, 'x') + "\n" +
                                                         historyLine("2027-01-01 10:00:00", "1"));
         remote::History h;
         std::string why;
         const std::string warned = warningsOf([&] { ASSERT_TRUE(h.open(why)) << why; });
         EXPECT_NE(warned.find("1 line skipped, at line 2; it is too long"), std::string::npos)
             << warned;
         EXPECT_EQ(h.newest(10).size(), 1u);
     }},
    {"a FIFO for a history is refused at start, not waited for",
     [] {
         // A plain open of a FIFO for reading waits until someone opens it for writing, which
         // nobody does here.
         ASSERT_EQ(::mkfifo(td::historyFileName, 0644), 0);
         remote::History h;
         std::string why;
         withinSeconds(5, [&] { EXPECT_FALSE(h.open(why)); });
         EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
     }},
    {"a link to a FIFO for a history is refused at start, not waited for",
     [] {
         // The check has to look at what the link points to; looking at the link itself would show
         // no FIFO.
         ASSERT_EQ(::mkfifo("elsewhere", 0644), 0);
         ASSERT_EQ(::symlink("elsewhere", td::historyFileName), 0);
         remote::History h;
         std::string why;
         withinSeconds(5, [&] { EXPECT_FALSE(h.open(why)); });
         EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
     }},
    {"the finder does not wait on a FIFO for a history",
     [] {
         ASSERT_EQ(::mkfifo(td::historyFileName, 0644), 0);
         const std::string line = historyLine("2027-01-01 10:00:00", "1");
         // Opening a FIFO for writing waits for a reader in the same way. The finder must come
         // back with false and not hang after a send.
         withinSeconds(5, [&] { EXPECT_FALSE(td::appendToHistory(line.data(), line.size())); });
     }},
    {"a FIFO for favourites is refused at start, not waited for",
     [] {
         ASSERT_EQ(::mkfifo(remote::favouritesFileName, 0644), 0);
         remote::Favourites f;
         std::string why;
         withinSeconds(5, [&] { EXPECT_FALSE(f.open(why)); });
         EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
     }},
    {"a folder for favourites is refused at start",
     [] {
         ASSERT_EQ(::mkdir(remote::favouritesFileName, 0755), 0);
         remote::Favourites f;
         std::string why;
         EXPECT_FALSE(f.open(why));
         EXPECT_NE(why.find("folder"), std::string::npos) << why;
     }},
    {"a singer's 501st favourite is refused",
     [] {
         // Songs 0 to 499 fill the singer's list. Adding number 7 again below still gives done, so
         // a song already there must be recognised before the limit is applied.
         fillFavourites(1, 500);
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         EXPECT_EQ(f.add({"s0", "DAM", "new", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::favouritesFull);
         EXPECT_EQ(f.of("s0").size(), 500u);
         // One already there is no more.
         EXPECT_EQ(f.add({"s0", "DAM", "7", "t", "a"}, "phone-one"), remote::FavouriteChange::done);
     }},
    {"the 1001st singer is refused",
     [] {
         // Singers s0 to s999 fill the table. The limit stops new names only: s999, already known,
         // can still take a second song.
         fillFavourites(1000, 1);
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         EXPECT_EQ(f.add({"new", "DAM", "1", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::singersFull);
         EXPECT_EQ(f.add({"s999", "DAM", "2", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::done);
     }},
    {"a file flooded past the limits is read up to them, said in one line",
     [] {
         fillFavourites(1, 600);
         remote::Favourites f;
         std::string why;
         const std::string warned = warningsOf([&] { ASSERT_TRUE(f.open(why)) << why; });
         EXPECT_NE(warned.find("100 lines skipped, at lines 502, 503, 504, 505, 506, …; the "
                               "first: the singer has 500 songs already"),
                   std::string::npos)
             << warned;
         EXPECT_EQ(f.of("s0").size(), 500u);
     }},
    {"another phone can neither add to a singer nor take from it; the owner can take",
     [] {
         // No file exists yet, and open must accept that as an empty list.
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         // The first phone to add under a name holds it from then on.
         ASSERT_EQ(f.add({"花子", "DAM", "1", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::done);
         EXPECT_EQ(f.add({"花子", "DAM", "2", "t", "a"}, "phone-two"),
                   remote::FavouriteChange::notYourSinger);
         // The last argument tells whether the caller acts as the owner. With false, only the
         // phone that holds the singer may remove; the same call with true goes through below,
         // though it still names phone-two.
         EXPECT_EQ(f.remove("花子", "DAM", "1", "phone-two", false),
                   remote::FavouriteChange::notYourSinger);
         EXPECT_EQ(f.of("花子").size(), 1u);
         // Kept across a restart.
         remote::Favourites again;
         ASSERT_TRUE(again.open(why)) << why;
         EXPECT_EQ(again.add({"花子", "DAM", "2", "t", "a"}, "phone-two"),
                   remote::FavouriteChange::notYourSinger);
         EXPECT_EQ(again.remove("花子", "DAM", "1", "phone-two", true),
                   remote::FavouriteChange::done);
         EXPECT_TRUE(again.of("花子").empty());
         // Emptied, the name is free again.
         EXPECT_EQ(again.add({"花子", "DAM", "2", "t", "a"}, "phone-two"),
                   remote::FavouriteChange::done);
     }},
    {"the owner removes all of a singer's favourites",
     [] {
         fillFavourites(3, 4);
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         EXPECT_EQ(f.removeSinger("s1"), remote::FavouriteChange::done);
         EXPECT_TRUE(f.of("s1").empty());
         EXPECT_EQ(f.of("s2").size(), 4u);
         // Opened while f is still alive, so the removal must have been written at once and not
         // when f is destroyed.
         remote::Favourites again;
         ASSERT_TRUE(again.open(why)) << why;
         EXPECT_TRUE(again.of("s1").empty());
         EXPECT_EQ(again.of("s0").size(), 4u);
     }},
    {"favourites behind a link are written through it",
     [] {
         ASSERT_EQ(::mkdir("kept", 0755), 0);
         fillFavourites(1, 1);
         std::filesystem::rename(remote::favouritesFileName, "kept/list.csv");
         ASSERT_EQ(::symlink("kept/list.csv", remote::favouritesFileName), 0);
         // A mode unlike the usual one for new files, so that a rewrite which loses the
         // permissions shows up.
         ASSERT_EQ(::chmod("kept/list.csv", 0600), 0);
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         ASSERT_EQ(f.add({"s0", "DAM", "new", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::done);
         struct stat st {};
         // lstat looks at the link itself. A new file renamed over the link's name would fail here
         // and leave kept/list.csv without the new song.
         ASSERT_EQ(::lstat(remote::favouritesFileName, &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
         EXPECT_NE(readFile("kept/list.csv").find("\"new\""), std::string::npos);
         ASSERT_EQ(::stat("kept/list.csv", &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0600u);
     }},
    {"a link left where a temporary file would go is never followed",
     [] {
         testsupport::writeFile("victim", "keep me\n");
         // Both a plain .new name and one built from this process's id and a counter of 0 are
         // taken in advance. Opening either for writing in the ordinary way would go through the
         // link and overwrite victim.
         for (const std::string &name : {std::string(remote::favouritesFileName) + ".new",
                                         std::string(remote::favouritesFileName) + ".new-" +
                                             std::to_string(::getpid()) + "-0"})
             ASSERT_EQ(::symlink("victim", name.c_str()), 0);
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         ASSERT_EQ(f.add({"s0", "DAM", "1", "t", "a"}, "phone-one"), remote::FavouriteChange::done);
         EXPECT_EQ(readFile("victim"), "keep me\n");
         EXPECT_EQ(f.of("s0").size(), 1u);
     }},
    {"a change that cannot be written leaves the list as it was",
     [] {
         fillFavourites(1, 20);
         const auto size = std::filesystem::file_size(remote::favouritesFileName);
         remote::Favourites f;
         std::string why;
         ASSERT_TRUE(f.open(why)) << why;
         rlimit old{};
         ::getrlimit(RLIMIT_FSIZE, &old);
         rlimit small = old;
         // The limit is the file's present size, so a list with one more song cannot be written
         // whole. Only the soft limit is lowered, as a lowered hard limit could not be raised
         // again without privileges. SIGXFSZ is ignored because its default action would kill the
         // test; the write then fails with an error instead.
         small.rlim_cur = size;
         ::signal(SIGXFSZ, SIG_IGN);
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         const std::string warned = warningsOf([&] {
             EXPECT_EQ(f.add({"s0", "DAM", "new", "t", "a"}, "phone-one"),
                       remote::FavouriteChange::notWritten);
             // Nobody by that name is listed, so this must succeed even while no write can.
             EXPECT_EQ(f.removeSinger("nobody"), remote::FavouriteChange::done); // nothing to write
         });
         ::setrlimit(RLIMIT_FSIZE, &old);
         ::signal(SIGXFSZ, SIG_DFL);
         EXPECT_NE(warned.find("cannot be written"), std::string::npos) << warned;
         // The song must be missing from memory as well as from the file, or the two would differ
         // until the next start.
         EXPECT_EQ(f.of("s0").size(), 20u);
         EXPECT_EQ(std::filesystem::file_size(remote::favouritesFileName), size);
     }},
    {"two servers in one folder keep each other's favourites",
     [] {
         // Both open before anything is written, so each starts with an empty list and can learn
         // of the other's changes only from the file.
         remote::Favourites one, two;
         std::string why;
         ASSERT_TRUE(one.open(why)) << why;
         ASSERT_TRUE(two.open(why)) << why;
         ASSERT_EQ(one.add({"花子", "DAM", "1", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::done);
         // two has to take in the file again before it writes; writing out its own empty list plus
         // song 2 would wipe out song 1.
         ASSERT_EQ(two.add({"花子", "DAM", "2", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::done);
         ASSERT_EQ(two.add({"一郎", "DAM", "3", "t", "a"}, "phone-two"),
                   remote::FavouriteChange::done);
         // one has never been told of 一郎 directly, yet it must refuse, because the file shows that
         // phone-two holds the name.
         EXPECT_EQ(one.add({"一郎", "DAM", "4", "t", "a"}, "phone-one"),
                   remote::FavouriteChange::notYourSinger);
         EXPECT_EQ(one.of("花子").size(), 2u);
         remote::Favourites again;
         ASSERT_TRUE(again.open(why)) << why;
         EXPECT_EQ(again.of("花子").size(), 2u);
         EXPECT_EQ(again.of("一郎").size(), 1u);
     }},
};

TEST_F(InFolder, BadCasesInTheFiles) {
    for (const BadCase &c : badCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::makeTempDirectory();
        std::filesystem::current_path(dir);
        c.run();
        // Leave the case's folder before it is removed. A failed ASSERT in the row returns to this
        // point too, so the clean-up still happens.
        std::filesystem::current_path(dir_);
        testsupport::removeTree(dir);
    }
}

TEST_F(InFolder, TheOwnerClearsTheHistoryOrTheDaysBeforeOne) {
    // Sends 1 and 2 lie one second apart on either side of midnight, to test the edge of a day.
    // The junk line has no day at all.
    const std::string days = historyLine("2027-01-01 23:59:59", "1") +
                             historyLine("2027-01-02 00:00:00", "2") + "junk\n" +
                             historyLine("2027-01-03 10:00:00", "3");
    struct Case {
        const char *day;
        // Begins with the queued entry in each row, because clearing must never take a send that
        // is still to go out.
        std::vector<std::string> left; // numbers, newest first
        bool done;
    };
    // The day given is the first one kept: 2027-01-02 drops send 1 and keeps send 2 at midnight.
    // Having nothing to drop still counts as done. An empty day clears everything, junk included.
    // A date without its zeros is refused, and so is tomorrow!!, which has a date's ten characters
    // but not its form.
    const Case cases[] = {
        {"2027-01-02", {"waiting", "3", "2"}, true},
        {"2027-01-01", {"waiting", "3", "2", "1"}, true},
        {"2028-01-01", {"waiting"}, true},
        {"", {"waiting"}, true},
        {"2027-1-2", {"waiting", "3", "2", "1"}, false},
        {"tomorrow!!", {"waiting", "3", "2", "1"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.day);
        testsupport::writeFile(td::historyFileName, header + days);
        std::string why;
        {
            remote::History h;
            ASSERT_TRUE(warningsOf([&] { ASSERT_TRUE(h.open(why)) << why; }).size() > 0);
            // The id is dropped on purpose: with no update the entry stays queued and is never
            // finished.
            h.add(entry("t", "a", "", "waiting"));
            EXPECT_EQ(h.clear(c.day, why), c.done) << why;
            std::vector<std::string> numbers;
            for (const auto &e : h.newest(10))
                numbers.push_back(e.number);
            EXPECT_EQ(numbers, c.left);
            // The finder's next send goes to the file as it is now.
            const std::string line = historyLine("2027-01-04 10:00:00", "4");
            ASSERT_TRUE(td::appendToHistory(line.data(), line.size()));
            // The finder's line was written later, yet the queued entry still comes first. Send 4
            // next to it shows that h takes in lines the finder adds without being opened again.
            EXPECT_EQ(h.newest(1)[0].number, "waiting");
            EXPECT_EQ(h.newest(2)[1].number, "4");
        }
        remote::History again;
        warningsOf([&] { ASSERT_TRUE(again.open(why)) << why; });
        std::vector<std::string> numbers;
        for (const auto &e : again.newest(10))
            numbers.push_back(e.number);
        std::vector<std::string> want = {"4"};
        // The queued entry never reached the file, so the first of left is passed over. For
        // 2027-01-02 that makes 4, 3, 2.
        want.insert(want.end(), c.left.begin() + 1, c.left.end());
        EXPECT_EQ(numbers, want);
        // Junk is no send of an earlier day: only clearing all takes it.
        EXPECT_EQ(readFile(td::historyFileName).find("junk") != std::string::npos,
                  *c.day != 0 || !c.done);
    }
}

// A disk that fills half way through a line: the line is taken back, and
// the next one, once there is room, is whole and on its own line.
TEST_F(InFolder, AFullDiskLeavesNoHalfLine) {
    // Two ways to run out of room, each with its own set-up and clean-up. When make gives false,
    // neither makeRoom nor done is called.
    struct Disk {
        const char *name;
        std::function<bool(const std::string &dir)> make; // false: skipped here
        std::function<void()> makeRoom;
        std::function<void()> done;
    };
    const std::string small = dir_ + "/small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    const std::vector<Disk> disks = {
        {"a small tmpfs",
         [&](const std::string &d) {
             // Mounting usually needs privileges, so failure is an expected answer. With 4 KiB
             // pages, 16k is four pages: three for the history and one for the filler.
             return ::mount("tunedeck-test", d.c_str(), "tmpfs", 0, "size=16k") == 0;
         },
         [&] { std::filesystem::remove(small + "/filler"); },
         [&] { ::umount2(small.c_str(), MNT_DETACH); }},
        {"a file size limit",
         [&](const std::string &) {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit limit = oldLimit;
             // 12288 is three 4 KiB pages, the same room the history gets on the tmpfs once the
             // filler is in.
             limit.rlim_cur = 12288;
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &oldLimit); },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &oldLimit);
             ::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    int ran = 0;
    for (const Disk &disk : disks) {
        SCOPED_TRACE(disk.name);
        if (!disk.make(small)) continue;
        ++ran;
        std::filesystem::current_path(small);
        // The history and a filler that takes all but part of a line's room.
        std::string text = header;
        while (text.size() < 12288 - 300)
            text += historyLine("2027-01-01 10:00:00", "1");
        testsupport::writeFile(td::historyFileName, text);
        // Each failed write must bring the file back to exactly this size.
        const auto before = std::filesystem::file_size(td::historyFileName);
        // Written after the history, so that it takes the last page and not one the history needs.
        // The size limit needs no filler.
        if (std::string(disk.name).find("tmpfs") != std::string::npos)
            testsupport::writeFile("filler", std::string(4096, 'f'));
        std::string why;
        {
            remote::History h;
            warningsOf([&] { ASSERT_TRUE(h.open(why)) << why; });
            // With 600 characters of title the line is far longer than the room left, so its write
            // can get only part of the way.
            const std::string title(600, 'x');
            // The server's send, then the finder's, into a full disk.
            const std::string warned = warningsOf([&] { sendThrough(h, entry(title, "a", "")); });
            EXPECT_NE(warned.find("cannot add the send"), std::string::npos) << warned;
            EXPECT_EQ(std::filesystem::file_size(td::historyFileName), before);
            const std::string finders = historyLine("2027-01-01 11:00:00", "2", title);
            // The finder has no entry to keep and reports the failure by its return value, but it
            // must take back its half line just as the server does.
            EXPECT_FALSE(td::appendToHistory(finders.data(), finders.size()));
            EXPECT_EQ(std::filesystem::file_size(td::historyFileName), before);
            disk.makeRoom();
            sendThrough(h, entry("room again", "a", ""));
        }
        remote::History again;
        // No warning means no broken line anywhere in the file, so nothing of the two failed sends
        // was left behind.
        EXPECT_EQ(warningsOf([&] { ASSERT_TRUE(again.open(why)) << why; }), "");
        EXPECT_EQ(again.newest(1)[0].title, "room again");
        // Step out before done unmounts the folder. The history opened above is still alive at
        // that point, which is why the unmount is a detaching one that does not fail on a busy
        // mount.
        std::filesystem::current_path(dir_);
        disk.done();
    }
    // One way of filling the disk is enough for the test to count; it is skipped only when neither
    // could be set up.
    if (ran == 0) GTEST_SKIP() << "neither a tmpfs nor a file size limit can be had here";
}

} // namespace
