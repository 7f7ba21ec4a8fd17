// The start-up of the built program: its output and exit status.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using testsupport::runIn;

namespace {

// Each test gets its own temporary directory, which is the program's working directory and is
// removed afterwards, so a catalogue written by one test cannot reach the next.
class Startup : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::makeTempDirectory(); }
    void TearDown() override { testsupport::removeTree(dir); }
    // Only the length counts here: the bytes are a run of x without a line feed.
    void catalogue(std::size_t length) {
        testsupport::writeFile(dir + "/tunedeck.csv", std::string(length, 'x'));
    }
    testsupport::ProgramRun run(const char *ems) {
        return runIn(dir, TUNEDECK_BINARY, {std::string("TUNEDECK_EMS=") + ems});
    }
    std::string dir;
};

} // namespace

// The size printed is the free pages times 16: 95 pages give 1520, still below the 1536 that make
// 1.5M.
TEST_F(Startup, FailuresPrintTheirTextAndExit255) {
    catalogue(1000);
    struct Case {
        const char *ems;
        const char *output;
    } cases[] = {
        {"off", "EMS NT EXIST\n"},
        {"10/64", "EMS PAGES free/total : 10 / 64 \nFree EMS Size : 160\n"
                  "Not Enable EMS Free SizeEMS Free Size > 1.5M"},
        {"95", "EMS PAGES free/total : 95 / 95 \nFree EMS Size : 1520\n"
               "Not Enable EMS Free SizeEMS Free Size > 1.5M"},
    };
    for (const Case &c : cases) {
        auto r = run(c.ems);
        EXPECT_EQ(r.exitStatus, 255) << c.ems;
        EXPECT_EQ(r.output, c.output) << c.ems;
    }
}

// 96 times 16 is 1536, exactly 1.5M, so this is the smallest count that passes. Searching
// backwards from position 0 can match only at the start, so later output is left open.
TEST_F(Startup, NinetySixFreePagesPass) {
    catalogue(1000);
    auto r = run("96");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output.rfind("EMS PAGES free/total : 96 / 96 \nFree EMS Size : 1536\n"
                             "EMS get 1 Page (handle 1)\n",
                             0),
              0u)
        << r.output;
}

TEST_F(Startup, DefaultDriverOffers32768Pages) {
    catalogue(1000);
    // The bare name, without the equals sign that run() adds, asks for the default; an empty value
    // is a bad setting, as tested below.
    auto r = runIn(dir, TUNEDECK_BINARY, {"TUNEDECK_EMS"});
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output.rfind("EMS PAGES free/total : 32768 / 32768 \nFree EMS Size : 524288\n", 0),
              0u)
        << r.output;
}

TEST_F(Startup, MissingCatalogue) {
    auto r = run("100/256");
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, "EMS PAGES free/total : 100 / 256 \nFree EMS Size : 1600\n"
                        "tunedeck.csv is not exist\n");
}

TEST_F(Startup, CatalogueDirectoryIsNoCatalogue) {
    std::filesystem::create_directory(dir + "/tunedeck.csv");
    auto r = run("100/256");
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_NE(r.output.find("tunedeck.csv is not exist\n"), std::string::npos);
}

TEST_F(Startup, CatalogueLargerThanTheFreePages) {
    // 100 pages of text need 101 pages; only 100 are free.
    catalogue(100 * 16384 + 5);
    auto r = run("100/256");
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, "EMS PAGES free/total : 100 / 256 \nFree EMS Size : 1600\n"
                        "EMS allocate error (status 88h)\n");
}

TEST_F(Startup, CatalogueTooLargeForThePageCountEndsBeforeAllocating) {
    // 32768 pages and more cannot be counted in 16 bits; a sparse file will do.
    catalogue(1000);
    // Growing the file to 536870912 bytes gives 32768 full pages and so a need for 32769. The
    // driver offers 65535, so free pages are not what stops the program.
    std::filesystem::resize_file(dir + "/tunedeck.csv", std::uintmax_t{32768} * 16384);
    auto r = run("65535");
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, "EMS PAGES free/total : 65535 / 65535 \nFree EMS Size : 1048560\n"
                        "tunedeck.csv is too large\n");
}

TEST_F(Startup, BadSettingNamesTheVariable) {
    catalogue(1000);
    for (const char *bad : {"lots", "5/4", "70000", "-1", "", "3/"}) {
        auto r = run(bad);
        EXPECT_EQ(r.exitStatus, 255) << bad;
        EXPECT_NE(r.output.find("TUNEDECK_EMS"), std::string::npos) << bad;
        // The first line feed must be the last byte. Empty output would pass this comparison by
        // wrap-around, but the search for the variable's name has already failed on it.
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
    }
}
