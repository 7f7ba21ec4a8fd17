/*
 * Checks how td::loadCatalogue lays a catalogue out in 16384-byte EMS pages: the file's first 140
 * bytes are left out, the rest fills the pages in order, and a zero byte ends the text. The
 * fixture gives each test its own current directory and a reset EMS driver. The plain cases load
 * in the test process and read the pages back through the page frame. Where the file's size
 * misleads, a forked child loads and sends the last page's number and the text back through a
 * pipe.
 */
#include "store/loader.h"

#include "platform/ems_driver.h"
#include "store/ems_service.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t page = 16384;

// The value runs from 1 to 251, so no text byte can be taken for the ending zero. As 16384 is no
// multiple of 251, a page in another's place shows up: offset 140 gives 141, offset 16524 gives
// 210.
unsigned char byteAt(std::size_t offset) {
    return static_cast<unsigned char>(offset % 251 + 1);
}

class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testsupport::makeTempDirectory();
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        platform::emsReset(true, 2000, 2000);
    }
    void TearDown() override {
        // The directory must stop being the current one before it is removed.
        std::filesystem::current_path(old);
        testsupport::removeTree(dir);
        platform::emsReset(true, 2000, 2000);
    }
    void writeCatalogue(std::size_t length) {
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(byteAt(i));
        testsupport::writeFile("tunedeck.csv", bytes);
    }
    std::string dir;
    std::filesystem::path old;
};

} // namespace

TEST_F(Loader, PlacesTheTextAfterTheHeaderPageByPage) {
    // In these cases pagesAsked is the whole file's length / 16384 + 1, header included, while
    // lastPage is the text's length / 16384. A file of exactly 16384 bytes therefore asks for 2
    // pages, but its 16244 bytes of text end in page 0.
    struct Case {
        const char *what;
        std::size_t length;
        std::uint32_t pagesAsked;
        std::int16_t lastPage;
        std::size_t bytesInLastPage;
    } cases[] = {
        {"a page crossing", 140 + 3 * page + 100, 4, 3, 100},
        {"text of exactly 2 pages", 140 + 2 * page, 3, 2, 0},
        {"text of exactly 1 page", 140 + page, 2, 1, 0},
        {"file of exactly one page", page, 2, 0, page - 140},
        {"one byte of text", 141, 1, 0, 1},
        {"header only", 140, 1, 0, 0},
        {"shorter than the header", 100, 1, 0, 0},
        {"empty file", 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform::emsReset(true, 2000, 2000);
        writeCatalogue(c.length);
        std::int16_t lastPage = -5;
        std::uint16_t handle = td::loadCatalogue(lastPage);
        EXPECT_EQ(lastPage, c.lastPage);
        EXPECT_EQ(platform::emsAllocatedPages(), c.pagesAsked);
        for (std::int16_t k = 0; k <= lastPage; ++k) {
            ASSERT_EQ(td::mapPage(handle, static_cast<std::uint16_t>(k)), 0);
            const unsigned char *frame = td::pageFrameAddress(td::getPageFrame());
            std::size_t inPage = k < lastPage ? page : c.bytesInLastPage;
            for (std::size_t i = 0; i < inPage; ++i) {
                ASSERT_EQ(frame[i], byteAt(140 + k * page + i)) << "page " << k << " byte " << i;
            }
            // A full page has no room for the zero byte, so text of exactly 2 pages has it as the
            // first byte of page 2.
            if (inPage < page) {
                EXPECT_EQ(frame[inPage], 0) << "the text ends with a zero byte";
            }
        }
        td::releasePages(handle);
        EXPECT_EQ(platform::emsAllocatedPages(), 0u);
    }
}

namespace {

// What a load in a child process gave: its exit status, the last page and
// the text up to its zero byte. A failed load ends the process it runs in.
struct ChildLoad {
    int status;
    std::int16_t lastPage;
    std::string text;
};

ChildLoad loadInChild() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    // The child leaves by _exit, so it neither flushes copied stdio buffers nor runs the test
    // program's exit handlers.
    if (pid == 0) {
        ::close(out[0]);
        std::int16_t lastPage = -5;
        const std::uint16_t handle = td::loadCatalogue(lastPage);
        std::string text(reinterpret_cast<const char *>(&lastPage), sizeof lastPage);
        for (std::int16_t k = 0; k <= lastPage; ++k) {
            td::mapPage(handle, static_cast<std::uint16_t>(k));
            const char *frame =
                reinterpret_cast<const char *>(td::pageFrameAddress(td::getPageFrame()));
            text.append(frame, k < lastPage ? page : std::strlen(frame));
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buffer[1 << 16];
    // Reading to the end comes before waitpid: a child with more text than the pipe holds would
    // block in write and never exit. The end is seen only because the parent has closed its own
    // write end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The -5 stays when the child ended before sending the two bytes of its last page.
    ChildLoad load{status, -5, ""};
    if (got.size() >= sizeof load.lastPage) {
        std::memcpy(&load.lastPage, got.data(), sizeof load.lastPage);
        load.text = got.substr(sizeof load.lastPage);
    }
    return load;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(Loader, ReadsTheSizeFoundAtOpenWhateverTheFileDoesMeanwhile) {
    // A /proc file tells a size of 0 and holds more than a page; a copy
    // still coming in grows past the pages allocated for it.
    ASSERT_GT(fileText("/proc/self/smaps").size(), 140 + page);
    std::filesystem::create_symlink("/proc/self/smaps", "tunedeck.csv");
    ChildLoad proc = loadInChild();
    EXPECT_TRUE(WIFEXITED(proc.status) && WEXITSTATUS(proc.status) == 0) << proc.status;
    EXPECT_EQ(proc.lastPage, 0);
    EXPECT_EQ(proc.text, "") << "a size of 0 reads as an empty catalogue";
    std::filesystem::remove("tunedeck.csv");

    const std::size_t atFirst = 140 + 3 * page + 100;
    writeCatalogue(atFirst);
    // The writer adds up to 400 * 16384 = 6553600 bytes while the child loads. The checks hold
    // however the two interleave, since they ask only for the first 49252 bytes of text at least
    // and for a prefix of the final file.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open("tunedeck.csv", O_WRONLY | O_APPEND);
        const std::string more(page, 'g');
        for (int i = 0; i < 400; ++i)
            if (::write(fd, more.data(), more.size()) < 0) break;
        ::_exit(0);
    }
    ChildLoad grown = loadInChild();
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(grown.status) && WEXITSTATUS(grown.status) == 0) << grown.status;
    const std::string file = fileText("tunedeck.csv");
    EXPECT_GE(grown.text.size(), atFirst - 140);
    EXPECT_EQ(grown.text, file.substr(140, grown.text.size())) << "what the file held, in order";
}
