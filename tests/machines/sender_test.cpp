// The hand-over to ./irsender: what runs, with which arguments and signal
// state, what status comes back, and what row 25 shows for it.
#include "machines/sender.h"

#include "model/texts.h"
#include "platform/process.h"
#include "tests/support/fake_console.h"
#include "tests/support/run_program.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::readFile;

namespace {

namespace fs = std::filesystem;
using testsupport::sjis;

// Splits the recording at the NUL that the fake sender writes after each argument, so
// "irsender\0S\0" comes back as two entries. An empty argument would show up as an empty string
// instead of vanishing.
std::vector<std::string> recordedArguments() {
    std::vector<std::string> args;
    std::string bytes = readFile("args");
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\0', start);
        args.push_back(bytes.substr(start, end - start));
        // The last argument ends in a NUL too, so find hits on each pass and start finishes
        // exactly at bytes.size().
        start = end + 1;
    }
    return args;
}

// Pads with spaces to 40 so that whatever stood on the row is overwritten. The length is counted
// in bytes, which equals columns because a two-byte Shift-JIS character is two columns wide: five
// such characters make 10 bytes and get 30 spaces. The text must not exceed 40 bytes, since the
// subtraction is unsigned.
std::string statusLine(const std::string &text) {
    return "\x1b[25;0H" + text + std::string(40 - text.size(), ' ');
}
const std::string sendingLine = statusLine(sjis("送信中です"));
const std::string blankLine = statusLine("");

// Gives each test a fresh temporary directory as its current directory, because that is where the
// sender is looked up and where the scripts leave their traces.
class SenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = testsupport::makeTempDirectory();
        previous = fs::current_path();
        fs::current_path(directory);
        fakeconsole::reset();
    }
    void TearDown() override {
        // Step out before the tree is removed: the next SetUp asks for the current path, which
        // fails in a deleted directory.
        fs::current_path(previous);
        testsupport::removeTree(directory);
    }
    static void writeSender(const std::string &path, const std::string &content, mode_t mode) {
        testsupport::writeFile(path, content);
        // chmod sets the exact mode whatever the umask is. A failed ASSERT here leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    static void installRecordingSender() {
        fs::copy_file(FAKE_IRSENDER, "irsender");
        ASSERT_EQ(::access("irsender", X_OK), 0);
    }

    std::string directory;
    fs::path previous;
};

enum class Setup { script, directory, missingButOnPath };

struct Outcome {
    const char *what;
    Setup setup;
    const char *content; // every script first leaves "ran" behind
    mode_t mode;
    // An exit code as it is (0 to 255), 0x100 plus the signal number for a killed sender (SIGKILL
    // is 9, giving 0x109), or -1 when nothing could be started.
    int status;
    const char *message; // UTF-8; empty when nothing is reported
};

// Only the statuses 1, 2 and -1 lead to a message; 3, 255 and death by a signal stay silent.
const Outcome outcomes[] = {
    {"exit 0", Setup::script, "#!/bin/sh\ntouch ran\nexit 0\n", 0755, 0, ""},
    {"exit 1", Setup::script, "#!/bin/sh\ntouch ran\nexit 1\n", 0755, 1,
     "\x1b[25;0HRAYKEYを組み込んで下さい"},
    {"exit 2", Setup::script, "#!/bin/sh\ntouch ran\nexit 2\n", 0755, 2,
     "\x1b[25;0Hこのシステムはサポートされていません"},
    {"exit 3", Setup::script, "#!/bin/sh\ntouch ran\nexit 3\n", 0755, 3, ""},
    {"exit 255", Setup::script, "#!/bin/sh\ntouch ran\nexit 255\n", 0755, 255, ""},
    {"killed", Setup::script, "#!/bin/sh\ntouch ran\nkill -KILL $$\n", 0755, 0x100 | SIGKILL, ""},
    {"not executable", Setup::script, "#!/bin/sh\ntouch ran\nexit 0\n", 0644, -1,
     "\x1b[25;0Hirsender.comがありません"},
    // Without "#!" the kernel refuses it; it must not be handed to a shell.
    {"no interpreter line", Setup::script, "touch ran\nexit 0\n", 0755, -1,
     "\x1b[25;0Hirsender.comがありません"},
    {"a directory", Setup::directory, "", 0755, -1, "\x1b[25;0Hirsender.comがありません"},
    {"only on the PATH", Setup::missingButOnPath, "#!/bin/sh\ntouch ran\nexit 0\n", 0755, -1,
     "\x1b[25;0Hirsender.comがありません"},
};

TEST_F(SenderTest, EachOutcomeGivesItsStatusAndItsMessage) {
    const char *pathBefore = std::getenv("PATH");
    // A copy, because the setenv calls below may invalidate the pointer getenv returned.
    std::string savedPath = pathBefore ? pathBefore : "";
    for (const Outcome &o : outcomes) {
        SCOPED_TRACE(o.what);
        // The description doubles as the directory name, so it must be unique and hold no slash.
        fs::path caseDir = fs::path(directory) / o.what;
        fs::create_directory(caseDir);
        fs::current_path(caseDir);
        switch (o.setup) {
        case Setup::script:
            writeSender("irsender", o.content, o.mode);
            break;
        case Setup::directory:
            fs::create_directory("irsender");
            break;
        case Setup::missingButOnPath:
            fs::create_directory("bin");
            // Reachable through PATH but absent from the current directory, so a lookup that
            // searched PATH would give 0 instead of -1.
            writeSender("bin/irsender", o.content, o.mode);
            ::setenv("PATH", ((caseDir / "bin").string() + ":" + savedPath).c_str(), 1);
            break;
        }

        const char *arguments[] = {"D", "1234"};
        EXPECT_EQ(platform::runProgram("irsender", arguments, 2), o.status);
        // Even the killed script touches "ran" first, so the file is there exactly when something
        // was started.
        EXPECT_EQ(fs::exists("ran"), o.status != -1);
        fs::remove("ran");

        fakeconsole::reset();
        td::sendSongNumber('D', "1234");
        EXPECT_EQ(fakeconsole::output(), sendingLine + blankLine + sjis(o.message));

        ::setenv("PATH", savedPath.c_str(), 1);
        fs::current_path(directory);
    }
}

TEST_F(SenderTest, ArgumentsArriveUntouchedWithoutAShell) {
    installRecordingSender();
    struct Case {
        char letter;
        const char *number;
        std::vector<std::string> argv;
    };
    // An empty number must add no argument at all, not an empty one. In the last case a shell
    // would split at the space and the semicolon and create "x" through the command substitution.
    const Case cases[] = {
        {'J', "4711", {"irsender", "J", "4711"}},
        {'S', "", {"irsender", "S"}},
        {'X', "1 2;`*$(touch x)'\"", {"irsender", "X", "1 2;`*$(touch x)'\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // Otherwise the recording of the previous case could pass for that of a sender that never
        // ran.
        fs::remove("args");
        td::sendSongNumber(c.letter, c.number);
        EXPECT_EQ(recordedArguments(), c.argv);
        EXPECT_FALSE(fs::exists("x"));
    }
}

TEST_F(SenderTest, SenderStartsWithDefaultSignalsAndAnEmptyMask) {
    installRecordingSender();
    // An ignored signal and a blocked one both survive fork and exec, so the sender sees defaults
    // only if they are reset on the way.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &before);
    sigset_t term, maskBefore;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &maskBefore);

    td::sendSongNumber('D', "1");

    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    sigaction(SIGINT, &before, nullptr);
    // The masks are hexadecimal with signal n at bit n-1: an inherited SIGTERM (15) would show as
    // 4000 in SigBlk, an inherited SIGINT (2) as 2 in SigIgn.
    EXPECT_EQ(readFile("signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

volatile std::sig_atomic_t resizes = 0;
void countResize(int) {
    resizes = resizes + 1;
}

TEST_F(SenderTest, WaitGoesOnThroughInterruptingSignals) {
    // A resize is news the finder takes and goes on; a signal that would end
    // it ends the sender instead (console_tty_test.cpp).
    writeSender("irsender", "#!/bin/sh\nsleep 0.3\nexit 3\n", 0755);
    struct sigaction onResize {};
    struct sigaction before {};
    onResize.sa_handler = countResize; // no SA_RESTART: waitpid sees EINTR
    sigaction(SIGWINCH, &onResize, &before);
    resizes = 0;
    const pid_t parent = getpid();
    const pid_t resizer = fork();
    if (resizer == 0) {
        // Signals go out about every 50 ms, so the first ones land while the script is still in
        // its 0.3 s sleep.
        for (int i = 0; i < 6; ++i) {
            usleep(50000);
            kill(parent, SIGWINCH);
        }
        // _exit keeps the forked copy from running the test program's exit handlers and flushing
        // its buffered output a second time.
        _exit(0);
    }

    int status = platform::runProgram("irsender", nullptr, 0);

    // Reaped before the old handler returns, so that late signals still meet countResize and no
    // child is left over.
    waitpid(resizer, nullptr, 0);
    sigaction(SIGWINCH, &before, nullptr);
    EXPECT_GT(resizes, 0);
    EXPECT_EQ(status, 3);
}

TEST_F(SenderTest, OnlyABareNameInTheCurrentDirectoryRuns) {
    fs::create_directory("sub");
    writeSender("sub/irsender", "#!/bin/sh\ntouch ran\n", 0755);
    // Both relative paths lead to an executable script and /bin/true normally exists, so -1 comes
    // from the form of the name, not from a missing file.
    for (const char *name : {"sub/irsender", "./sub/irsender", "/bin/true", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::runProgram(name, nullptr, 0), -1);
    }
    EXPECT_FALSE(fs::exists("ran"));
}

TEST_F(SenderTest, ASenderThatIsNoRegularFileCannotBeRunAndHoldsNothingUp) {
    // A FIFO (or a link to one) has no writer to wait for: RETURN must come
    // back at once with the "cannot be run" message, as for a directory.
    ASSERT_EQ(::mkfifo("fifo", 0755), 0);
    for (const char *kind : {"a FIFO", "a link to a FIFO"}) {
        SCOPED_TRACE(kind);
        fs::remove("irsender");
        if (std::string(kind) == "a FIFO") {
            ASSERT_EQ(::mkfifo("irsender", 0755), 0);
        } else {
            ASSERT_EQ(::symlink("fifo", "irsender"), 0);
        }
        // The send runs in a child so that a hang costs only that child. Its verdict travels in
        // the exit status, as an expectation failing there would not reach the parent's results.
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(5); // a wait for ever ends the child by SIGALRM
            fakeconsole::reset();
            td::sendSongNumber('D', "1234");
            _exit(fakeconsole::output() ==
                          sendingLine + blankLine + sjis("\x1b[25;0Hirsender.comがありません")
                      ? 0
                      : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Death by SIGALRM makes WIFEXITED false, so a hang fails here just as wrong output does.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(SenderMessages, FitTheFortyColumnsTheNextSendBlanks) {
    for (const char *message :
         {td::texts::notSupported, td::texts::installRaykey, td::texts::noSender}) {
        std::string_view m(message);
        ASSERT_TRUE(m.starts_with("\x1b[25;0H"));
        // The cursor sequence is 7 bytes and takes no columns, so a message may be 47 bytes in
        // all. Anything longer would leave its tail on the row after the next send.
        EXPECT_LE(m.size() - std::strlen("\x1b[25;0H"), 40u) << testsupport::utf8(m);
    }
}

} // namespace
