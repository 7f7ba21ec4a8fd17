// The catalogue image: the same text the finder's pages hold, refused for
// the reasons the finder refuses a catalogue at start, in plain words.
#include "store/catalogue_image.h"

#include "platform/ems_driver.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Short name for the loader's own page length, so that the lengths tested below move with it.
constexpr std::size_t page = td::catalogueTextPage;

// Each test works in a temporary directory of its own, made the current one, because the finder's
// loader is given no path and the image must be loaded from the same place. The current directory
// belongs to the whole process, so these tests cannot run side by side in threads.
class CatalogueImage : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testsupport::makeTempDirectory();
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        platform::emsReset(true, 2000, 2000);
    }
    void TearDown() override {
        // Steps out before the directory is removed; otherwise the next SetUp would ask for a
        // current directory that no longer exists, and current_path would throw.
        std::filesystem::current_path(old);
        ::chmod((dir + "/tunedeck.csv").c_str(), 0600);
        testsupport::removeTree(dir);
        platform::emsReset(true, 2000, 2000);
    }
    // What the finder's loader puts in its pages, one after the other, up
    // to the zero byte it ends the text with.
    static std::string findersText() {
        // The number of the last page, counted from 0 and included in the loop below. If the
        // loader leaves it at -1, no page is read and the text is empty.
        std::int16_t lastPage = -1;
        const std::uint16_t handle = td::loadCatalogue(lastPage);
        std::string text;
        for (std::int16_t k = 0; k <= lastPage; ++k) {
            // All pages are read through the page frame, so each one is copied into text before
            // the next is mapped.
            td::mapPage(handle, static_cast<std::uint16_t>(k));
            const char *frame =
                reinterpret_cast<const char *>(td::pageFrameAddress(td::getPageFrame()));
            // Pages before the last are full and taken whole; only the last is measured by its
            // zero byte. With lastPage at 2 that gives 2 * page bytes and then the third page's
            // text.
            text.append(frame, k < lastPage ? page : std::strlen(frame));
        }
        td::releasePages(handle);
        return text;
    }
    std::string dir;
    std::filesystem::path old;
};

// Bytes that run from 1 to 251 and start again: byte 250 is 251, byte 251 is 1. None is zero, so
// findersText cannot stop early, and since 251 does not divide the page length, pages swapped or
// repeated would show.
std::string catalogueBytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i % 251 + 1);
    return bytes;
}

} // namespace

TEST_F(CatalogueImage, HoldsTheTextTheFindersPagesHold) {
    // Lengths just below, at and just past the places where the text could gain or lose a page,
    // with and without the 140 bytes, and a last one of several pages.
    const std::size_t lengths[] = {0,
                                   100,
                                   140,
                                   141,
                                   page - 1,
                                   page,
                                   140 + page - 1,
                                   140 + page,
                                   140 + page + 1,
                                   140 + 3 * page + 100};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        testsupport::writeFile("tunedeck.csv", catalogueBytes(length));
        std::string why;
        const auto image = td::loadCatalogueImage("tunedeck.csv", why);
        ASSERT_NE(image, nullptr) << why;
        const td::CatalogueView view = image->view();
        EXPECT_EQ(std::string(view.text, view.length), findersText());
        EXPECT_EQ(view.text[view.length], '\0') << "a zero byte after the text";
    }
}

TEST_F(CatalogueImage, TakesTheSizeAtOpenAsTheFinderDoes) {
    // A /proc file tells a size of 0 and holds more than a page.
    std::filesystem::create_symlink("/proc/self/smaps", "tunedeck.csv");
    std::string why;
    const auto image = td::loadCatalogueImage("tunedeck.csv", why);
    ASSERT_NE(image, nullptr) << why;
    // A loader that read on to the end of the file, whatever its size said, would give a length
    // above 0 here.
    EXPECT_EQ(image->view().length, 0u);
}

TEST_F(CatalogueImage, IsReadOnly) {
    testsupport::writeFile("tunedeck.csv", catalogueBytes(140 + 2 * page));
    std::string why;
    const auto image = td::loadCatalogueImage("tunedeck.csv", why);
    ASSERT_NE(image, nullptr) << why;
    // The cast takes away only the type's const. The write has to be stopped by the memory itself,
    // and it runs in the death test's child process, so this one goes on.
    char *text = const_cast<char *>(image->view().text);
    EXPECT_DEATH(text[page + 5] = 'x', "");
}

TEST_F(CatalogueImage, IsRefusedWhereTheFinderWouldNotStartWithWhyInPlainWords) {
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *why;
        td::ImageRefusal refusal;
        bool needsAnOrdinaryUser; // root reads any file
    } cases[] = {
        {"no file", [] {}, "tunedeck.csv is not there", td::ImageRefusal::missing, false},
        {"a folder", [] { std::filesystem::create_directory("tunedeck.csv"); },
         "tunedeck.csv is a folder, not a catalogue file", td::ImageRefusal::notAFile, false},
        {"a pipe, which must not be waited on",
         [] { ASSERT_EQ(::mkfifo("tunedeck.csv", 0600), 0); },
         "tunedeck.csv is a pipe, not a catalogue file", td::ImageRefusal::notAFile, false},
        {"not readable",
         [] {
             // Written before its mode is taken away, since an ordinary user could not open it for
             // writing afterwards.
             testsupport::writeFile("tunedeck.csv", catalogueBytes(200));
             ::chmod("tunedeck.csv", 0);
         },
         "tunedeck.csv may not be read by this user", td::ImageRefusal::notReadable, true},
        {"one byte more than the finder loads",
         [] {
             const int fd = ::open("tunedeck.csv", O_WRONLY | O_CREAT, 0600);
             // Sets the size without writing any data, so half a gigabyte need not be filled for
             // this case.
             ASSERT_EQ(::ftruncate(fd, td::catalogueMaxBytes + 1), 0);
             ::close(fd);
         },
         "tunedeck.csv is too large: 536870912 bytes, and the finder loads at most 536870911",
         td::ImageRefusal::tooLarge, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a file, folder or pipe alike and accepts that nothing is there, so each case
        // starts from an empty name.
        std::filesystem::remove_all("tunedeck.csv");
        c.make();
        // A mode of 0 does not stop root. Where the file can still be read the case proves nothing
        // and is passed over.
        if (c.needsAnOrdinaryUser && ::access("tunedeck.csv", R_OK) == 0) continue;
        std::string why;
        // Starts as none, which no case expects, so a loader that left it unset would fail the
        // check.
        td::ImageRefusal refusal = td::ImageRefusal::none;
        EXPECT_EQ(td::loadCatalogueImage("tunedeck.csv", why, &refusal), nullptr);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(refusal, c.refusal);
    }
}

TEST(CatalogueSize, TheFindersBoundIsItsPageCount) {
    // The largest catalogue is one byte short of all the pages together: 536870911 against
    // 536870912, the two numbers in the message above.
    EXPECT_EQ(td::catalogueMaxBytes + 1, static_cast<long long>(td::catalogueMaxPages * page));
    const struct {
        long long size;
        bool loads;
    } cases[] = {
        {-1, false}, {0, true}, {td::catalogueMaxBytes, true}, {td::catalogueMaxBytes + 1, false}};
    for (const auto &c : cases)
        EXPECT_EQ(td::catalogueSizeLoads(c.size), c.loads) << c.size;
}
