#include "store/loader.h"

#include "platform/ems_driver.h"
#include "store/ems_service.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr std::size_t page = 16384;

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
            if (inPage < page) {
                EXPECT_EQ(frame[inPage], 0) << "the text ends with a zero byte";
            }
        }
        td::releasePages(handle);
        EXPECT_EQ(platform::emsAllocatedPages(), 0u);
    }
}
