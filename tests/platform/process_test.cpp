// What a run leaves running, and the record of a run: a program's group is
// ended when the program ends, the record names the group while it runs, and
// a record left by a runner killed outright ends exactly that group.
#include "platform/process.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::eventually;
using testsupport::readFile;

namespace {

namespace fs = std::filesystem;

constexpr char record[] = "record";

// Running, and no zombie waiting to be reaped by init.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

pid_t pidIn(const std::string &file) {
    pid_t pid = -1;
    eventually([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    });
    return pid;
}

// A process group of its own running "sleep 30" under sh, with env added;
// its pid (the group's number).
pid_t startGroup(const std::string &env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (!env.empty()) ::putenv(const_cast<char *>(env.c_str()));
        ::execl("/bin/sh", "sh", "-c", "sleep 30 & wait", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

void endGroup(pid_t group) {
    ::kill(-group, SIGKILL);
    int status = 0;
    ::waitpid(group, &status, 0);
}

class RunRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = testsupport::makeTempDirectory();
        previous = fs::current_path();
        fs::current_path(directory);
    }
    void TearDown() override {
        fs::current_path(previous);
        testsupport::removeTree(directory);
    }
    static void writeProgram(const std::string &body) {
        testsupport::writeFile("program", "#!/bin/sh\n" + body);
        ASSERT_EQ(::chmod("program", 0755), 0);
    }

    std::string directory;
    fs::path previous;
};

TEST_F(RunRecord, NamesTheGroupWithItsMarkWhileItRunsAndGoesAfter) {
    // The program copies the record and its own mark, then leaves a child.
    writeProgram("cp record seen 2>/dev/null\necho \"$TUNEDECK_RUN\" > mark\necho $$ > pid\n"
                 "sleep 30 &\necho $! > child\n");
    for (bool apart : {true, false}) {
        for (const char *file : {"seen", "mark", "pid", "child"})
            ::unlink(file);
        // Apart: a group of its own. Without a terminal to hand over, the
        // program stays in this process's group: no record, nothing ended.
        const int status = apart ? platform::runProgramApart("program", nullptr, 0, {record})
                                 : platform::runProgram("program", nullptr, 0, -1, nullptr, record);
        EXPECT_EQ(status, 0) << apart;
        EXPECT_FALSE(fs::exists(record)) << apart;
        const pid_t child = pidIn("child");
        if (!apart) {
            EXPECT_FALSE(fs::exists("seen"));
            EXPECT_TRUE(running(child));
            ::kill(child, SIGKILL);
            continue;
        }
        const std::string mark = readFile("mark");
        ASSERT_FALSE(mark.empty());
        EXPECT_EQ(readFile("seen"), std::to_string(pidIn("pid")) + " " + mark);
        EXPECT_FALSE(running(child)) << "the program's child outlived it";
    }
}

TEST_F(RunRecord, ALeftRecordEndsOnlyTheGroupThatBearsItsMark) {
    struct Case {
        const char *what;
        const char *recordEnv; // the group's environment entry; nullptr: no group
        const char *text;      // the record, with %d for the group; nullptr: none written
        bool ended;            // the group is ended
        bool removed;          // the record is gone afterwards
    };
    const Case cases[] = {
        {"the group bears the mark", "TUNEDECK_RUN=7.1.5", "%d 7.1.5\n", true, true},
        {"another mark", "TUNEDECK_RUN=7.1.6", "%d 7.1.5\n", false, true},
        {"no mark: a number taken again", "", "%d 7.1.5\n", false, true},
        {"a mark that only starts the same", "TUNEDECK_RUN=7.1.55", "%d 7.1.5\n", false, true},
        {"junk", "TUNEDECK_RUN=7.1.5", "%d; rm -rf /\n", false, true},
        {"no mark in the record", "TUNEDECK_RUN=7.1.5", "%d\n", false, true},
        {"empty", "TUNEDECK_RUN=7.1.5", "", false, true},
        {"no record", "TUNEDECK_RUN=7.1.5", nullptr, false, false},
    };
    for (const Case &c : cases) {
        const pid_t group = startGroup(c.recordEnv);
        if (c.text != nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, c.text, group);
            testsupport::writeFile(record, text);
        }
        // The group's processes are all there before the look.
        ASSERT_TRUE(eventually([&] { return running(group); })) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int found = platform::endRecordedGroup(record);
        EXPECT_EQ(found > 0, c.ended) << c.what << ": " << found;
        EXPECT_EQ(!running(group), c.ended) << c.what;
        EXPECT_EQ(!fs::exists(record), c.removed || c.text == nullptr) << c.what;
        endGroup(group);
        ::unlink(record);
    }
}

TEST_F(RunRecord, ARecordThatIsNoRegularFileIsLeftAlone) {
    const pid_t group = startGroup("TUNEDECK_RUN=1.2.3");
    testsupport::writeFile("target", std::to_string(group) + " 1.2.3\n");
    for (const char *kind : {"link", "fifo", "directory"}) {
        const std::string k = kind;
        const int made = k == "link"   ? ::symlink("target", record)
                         : k == "fifo" ? ::mkfifo(record, 0644)
                                       : ::mkdir(record, 0755);
        ASSERT_EQ(made, 0) << kind;
        EXPECT_EQ(platform::endRecordedGroup(record), 0) << kind; // and no wait on the FIFO
        EXPECT_TRUE(running(group)) << kind;
        // A run does not write through it either.
        writeProgram("exit 0\n");
        EXPECT_EQ(platform::runProgramApart("program", nullptr, 0, {record}), 0) << kind;
        EXPECT_EQ(readFile("target"), std::to_string(group) + " 1.2.3\n") << kind;
        fs::remove(record);
    }
    endGroup(group);
}

TEST_F(RunRecord, ARunnerKilledOutrightLeavesARecordThatEndsWhatRunsOn) {
    // The program's child runs on when the runner dies: the kernel ends the
    // program itself, not what it started.
    writeProgram("sleep 30 &\necho $! > child\nwait\n");
    const pid_t runner = ::fork();
    if (runner == 0) {
        platform::runProgramApart("program", nullptr, 0, {record});
        ::_exit(0);
    }
    const pid_t child = pidIn("child");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([] { return fs::exists(record); }));
    ::kill(runner, SIGKILL);
    int status = 0;
    ::waitpid(runner, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(running(child)) << "nothing left to end";
    ASSERT_TRUE(fs::exists(record));
    EXPECT_GT(platform::endRecordedGroup(record), 0);
    EXPECT_TRUE(eventually([&] { return !running(child); }));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(RunRecord, ARunApartIsWatched) {
    std::atomic<bool> stop{false};
    struct Case {
        const char *what;
        const char *body;
        bool stopAsked; // stop is set once the program runs
        int status;
    };
    const Case cases[] = {
        {"standard input is /dev/null",
         "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 3\nread line\nexit $?\n", false, 1},
        {"it stops itself (a terminal read in the background)", "kill -TTIN $$\nexit 0\n", false,
         platform::runStopped | SIGTTIN},
        {"it is stopped", "kill -STOP $$\nexit 0\n", false, platform::runStopped | SIGSTOP},
        {"it finishes within the grace time", "touch started\nsleep 0.2\nexit 4\n", true, 4},
        {"it ignores TERM past the grace time",
         "trap '' TERM\ntouch started\nwhile :; do sleep 0.05; done\n", true,
         platform::runCutShort},
    };
    for (const Case &c : cases) {
        ::unlink("started");
        stop = false;
        writeProgram(c.body);
        std::thread stopper([&] {
            if (!c.stopAsked) return;
            eventually([] { return fs::exists("started"); });
            stop = true;
        });
        platform::ApartWatch watch;
        watch.stop = &stop;
        watch.stopGraceMs = 500;
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::runProgramApart("program", nullptr, 0, watch), c.status) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4)) << c.what;
        stopper.join();
    }
}

} // namespace
