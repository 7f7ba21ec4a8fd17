// The terminal console itself, each case in a child process: on pipes (what
// a script or CI gives it) and on a pseudo-terminal (modes, signals, size).
#include "platform/console.h"
#include "tests/support/screen_model.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::sjis;

namespace {

// The descriptor on which a child tells the test what it saw. Both child setups put the write end
// of a pipe here, so that reports stay apart from the console's own output on 1. The test body
// runs in the forked child, where a failed expectation would go unseen by the runner, so the child
// reports text and the parent compares it, along with the wait status and, on a terminal, the
// modes.
constexpr int reportFd = 3;

// Written straight to the pipe, without stdio buffering, so a report made just before a signal
// ends the child still arrives. The result of the write is dropped: a lost report shows up in the
// parent's comparison.
void report(const std::string &text) {
    std::string line = text + "\n";
    (void)!::write(reportFd, line.data(), line.size());
}

// What fd gives: the first bytes within firstWaitMs, then as long as more
// follow within 100 ms, up to the end.
std::string readAvailable(int fd, int firstWaitMs) {
    std::string out;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The first wait may be long, since the child may still be starting; after that a gap of 100
    // ms counts as the end. A timeout (0) and an error (-1) both leave the loop.
    for (int wait = firstWaitMs; ::poll(&p, 1, wait) > 0; wait = 100) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A hang-up also wakes poll, so the end is seen here: 0 once a pipe's writers are gone, or
        // an error. What was gathered until then is still returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Tries condition about every 5 ms until it holds or ms have passed. It may run many times, and
// callers use that to gather output in it piece by piece. The last try after the deadline counts a
// condition that came true during the final sleep.
bool eventually(const std::function<bool()> &condition, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Returns the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like. A wait
// broken off by a signal handler is taken up again. It also reaps the child, so it can be called
// once per pid.
int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// ---- on pipes ----

struct PipeRun {
    // The raw status from waitpid, not an exit code.
    int status;
    // What the child wrote to stdout and feed did not already read.
    std::string output;
    std::string report;
};

// Runs body in a child with stdin and stdout on pipes; feed writes the input.
PipeRun onPipes(const std::function<void()> &body,
                const std::function<void(int in, int out)> &feed) {
    // In each pair, index 0 is the end to read from and index 1 the end to write to.
    int in[2], out[2], rep[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(rep), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(rep[1], reportFd);
        // The originals go once their copies are in place. Without this the child would hold the
        // write end of its own input and never see it end. Numbers up to reportFd are spared,
        // because a pipe end may have been given number 3 itself, which by now is the report pipe.
        for (int fd : {in[0], in[1], out[0], out[1], rep[0], rep[1]})
            if (fd > reportFd) ::close(fd);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("TERM", "xterm", 1);
        body();
        // The child must not return from here, or it would go on running the rest of the test
        // program as a second copy.
        std::exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(rep[1]);
    // Runs in the parent while the child is working, so feed can pause between bytes or read
    // output before it answers. The input is closed right after it, which is the end of input the
    // child sees.
    feed(in[1], out[0]);
    ::close(in[1]);
    PipeRun run{};
    // Both pipes are read before the child is waited for: a child blocked on a full pipe would not
    // get to its exit.
    run.output = readAvailable(out[0], 5000);
    run.report = readAvailable(rep[0], 5000);
    ::close(out[0]);
    ::close(rep[0]);
    run.status = waitChild(pid);
    return run;
}

// Expects the bytes to go out in a single write. A failed ASSERT leaves just this function, with
// the failure recorded; the caller carries on.
void put(int fd, const std::string &bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads count codes and reports them as one line, a blank after each number, hence the trailing
// blank in the expected texts. Nothing is reported until the last read has returned.
void reportKeys(int count) {
    std::string keys;
    for (int i = 0; i < count; ++i)
        keys += std::to_string(platform::consoleReadKey()) + " ";
    report(keys);
}

} // namespace

TEST(ConsoleOnPipes, KeysAndTheEndOfInput) {
    PipeRun r = onPipes(
        [] {
            platform::consoleStart();
            reportKeys(10);
        },
        [](int in, int) { put(in, "\x1b[A\x1bOD\x1b[6~x\x7f\r\x1b[15~1"); });
    // Up is 11, Left 8, and Page Down takes two reads, 0 then 81. Then x is 120, DEL reads as 8
    // like Left, and Return is 13. The sequence ESC [ 15 ~ gives nothing, so 49 for "1" comes
    // next. The input has then ended, and the last two reads both give 113, the code of q.
    EXPECT_EQ(r.report, "11 8 0 81 120 8 13 49 113 113 \n");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
}

TEST(ConsoleOnPipes, LoneEscapeAfterTheWait) {
    PipeRun r = onPipes(
        [] {
            platform::consoleStart();
            reportKeys(2);
        },
        [](int in, int) {
            put(in, "\x1b");
            // An escape byte may be the start of a key sequence, so the reader has to wait for
            // more. The pause outlasts that wait, and the escape is reported as a key of its own
            // (27), with q (113) as a separate key after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            put(in, "q");
        });
    EXPECT_EQ(r.report, "27 113 \n");
}

TEST(ConsoleOnPipes, LineIsCutAndTheRestDrained) {
    PipeRun r = onPipes(
        [] {
            platform::consoleStart();
            // Both sizes include the ending NUL: 39 bytes of text fit the first and 19 the second.
            char slot[40], small[20];
            reportKeys(1);
            bool got = platform::consoleReadLine(slot, sizeof slot);
            report(std::to_string(got) + " " + slot);
            got = platform::consoleReadLine(small, sizeof small);
            // The slot holds Shift-JIS, so it is turned into UTF-8 to compare with the literals in
            // this file.
            report(std::to_string(got) + " " + testsupport::utf8(small));
            reportKeys(2);
        },
        [](int in, int) {
            put(in, "1" + std::string(100, 'x') + "\n" + "あいうえおかきくけこ©\r\n" + "q");
        });
    // Of 100 x's, 39 are kept. Nine kana take 18 bytes, and a tenth would need 20 where 19 are
    // free, so the line ends after nine and one byte stays unused. The cut parts do not turn up
    // later: the next key is q, then the 113 given at the end of input.
    EXPECT_EQ(r.report, "49 \n1 " + std::string(39, 'x') + "\n1 あいうえおかきくけ\n113 113 \n");
}

TEST(ConsoleOnPipes, EndOfInputBeforeAnyCharacterLeavesTheSlot) {
    struct Case {
        std::string input;
        // The returned bool as 0 or 1, then the slot. With no input at all the read says 0 and
        // "old" stays; "ab" without a line end still counts as a line; a bare line end is an empty
        // line, which is a success and clears the slot.
        std::string reported;
    } cases[] = {
        {"", "0 old\n"},
        {"ab", "1 ab\n"},
        {"\n", "1 \n"},
    };
    for (const Case &c : cases) {
        PipeRun r = onPipes(
            [] {
                platform::consoleStart();
                // Filled beforehand, so that a slot left alone can be told from one set to an
                // empty string.
                char slot[40] = "old";
                bool got = platform::consoleReadLine(slot, sizeof slot);
                report(std::to_string(got) + " " + slot);
            },
            [&](int in, int) { put(in, c.input); });
        EXPECT_EQ(r.report, c.reported) << c.input;
    }
}

TEST(ConsoleOnPipes, OutputIsConvertedAndFlushedBeforeAKeyRead) {
    std::string seenBeforeKey;
    PipeRun r = onPipes(
        [] {
            platform::consoleStart();
            // One of each kind: a private sequence that is dropped, a cursor move that passes, a
            // character whose second byte is 0x5C (a backslash on its own), one padded to two
            // cells, a NUL, and at the end a lead byte without its second half.
            platform::consoleWrite("\x1b[>1h\x1b[2;10H" + sjis("ソ○") + std::string(1, '\0') +
                                   "|\x83");
            platform::consoleReadKey();
            // In Shift-JIS 0x83 0x5C is ソ, but the lead byte was already shown as a blank when the
            // key read flushed it. This byte must therefore come out as a plain backslash and not
            // complete the pair.
            platform::consoleWrite("\x5c");
            platform::consoleRestore();
        },
        [&](int in, int out) {
            // Read before the key is sent, while the child sits in its key read. Output that was
            // still held back there would leave this empty after two seconds.
            seenBeforeKey = readAvailable(out, 2000);
            put(in, "q");
        });
    // The two blanks after ○ are its padding and the NUL; the one after the bar is the lone lead
    // byte.
    EXPECT_EQ(seenBeforeKey, "\x1b[2;10Hソ○  | ") << "flushed whole, a held lead byte as one cell";
    EXPECT_EQ(r.output, "\\");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
}

// ---- on a pseudo-terminal ----

namespace {

// Gives each test a fresh pseudo-terminal of 80 by 25. The test plays the terminal through master,
// typing with put and reading with screen, while a child from start runs the console on the slave
// side. The usual order is start, wait for inKeyMode, type, waitChild, then read the report pipe
// and compare modes() with original. The parent keeps its own slave descriptor, so the modes can
// still be read after the child has gone. Tests that start several children reset the modes and
// make a new report pipe for each.
class OnTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NOCTTY keeps the test program itself from taking this as its controlling terminal;
        // otherwise the signals and hang-ups made here could reach it.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname returns a buffer that a later call may overwrite, so the name is kept as a
        // string; the child opens it by name.
        slaveName = ::ptsname(master);
        slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        // A known starting point that differs from key mode in line editing and echo. That makes
        // inKeyMode false until the console has acted, and a mode not given back visible to same.
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_iflag |= ICRNL;
        t.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
        // Read back from the terminal rather than copied from t, so it holds what the terminal
        // really took.
        original = modes();
        setSize(80, 25);
        ASSERT_EQ(::pipe(rep), 0);
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, when some of these may not have been opened. A
        // descriptor that a test has closed early must be set to -1, or its number would be closed
        // twice.
        for (int fd : {master, slave, rep[0], rep[1]})
            if (fd >= 0) ::close(fd);
    }
    // Sets the size from the terminal's side. A change makes the kernel send SIGWINCH to the
    // terminal's foreground process group.
    void setSize(int columns, int rows) {
        winsize w{};
        w.ws_col = static_cast<unsigned short>(columns);
        w.ws_row = static_cast<unsigned short>(rows);
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &w), 0);
    }
    termios modes() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(slave, &t), 0);
        return t;
    }
    // Compares field by field, not the whole struct, whose padding and further fields need not
    // match.
    static bool same(const termios &a, const termios &b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
    }
    // True once the console has switched the terminal for reading keys: no line editing and no
    // echo, a read returns from one byte on, and Ctrl-C still raises its signal. The tests also
    // use it as the sign that the child is ready for typing.
    bool inKeyMode() const {
        termios t = modes();
        return !(t.c_lflag & (ICANON | ECHO)) && (t.c_lflag & ISIG) && t.c_cc[VMIN] == 1;
    }
    // The child gets the terminal as its controlling terminal on 0 and 1.
    void becomeTerminalChild() {
        ::setsid();
        int fd = ::open(slaveName.c_str(), O_RDWR);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(rep[1], reportFd);
        // The child's copy of master matters most: while it stayed open, the parent closing its
        // own would not hang up the terminal. The comparison also skips descriptors that are -1.
        for (int f : {fd, master, slave, rep[0], rep[1]})
            if (f > reportFd) ::close(f);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("TERM", "xterm", 1);
        const rlimit noCore{0, 0}; // many of the signals below dump one
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
    // The report pipe must exist before the call. The parent gives up its write end, so that
    // reading the pipe ends with the child; the pipe therefore serves one child, and the next
    // start needs a new one.
    pid_t start(const std::function<void()> &body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            becomeTerminalChild();
            body();
            std::exit(0);
        }
        ::close(rep[1]);
        rep[1] = -1;
        return pid;
    }
    // Takes what the child has written since the last read. The bytes are used up, so a second
    // call returns just what came later.
    std::string screen() { return readAvailable(master, 200); }
    // Answers the width probe at start at once, rather than have it wait.
    void answerWidthProbe() {
        // Bytes are gathered over several reads, since the question may arrive in parts or behind
        // other output. What is read here no longer appears in a later screen().
        std::string seen;
        eventually([&] {
            char buffer[256];
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
            }
            return seen.find("\x1b[6n") != std::string::npos;
        });
        // Says that the cursor stands in column 2, so the character drawn at column 1 took one
        // cell.
        put(master, "\x1b[1;2R");
    }

    // master is the side that types and sees the output, slave the side the console runs on, and
    // rep the report pipe. The value -1 means not open.
    int master = -1, slave = -1, rep[2] = {-1, -1};
    std::string slaveName;
    // The modes before any child ran; the console has to leave the terminal with exactly these.
    termios original{};
};

// Returns the state letter of a process, such as T for stopped or Z for ended but not yet reaped,
// and '?' once it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state ...", and the name may itself contain blanks and brackets.
    // The last bracket is the one that closes it; two characters on, past the blank, stands the
    // state.
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The signals whose default action ends a process, as the system says by
// doing it: each one that a handler can be set for, raised in a child at its
// default.
std::vector<int> signalsThatEnd() {
    std::vector<int> found;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        // With no new action given, sigaction just looks, and it fails for numbers a program may
        // not use. SIGKILL is left out because no handler can be set for it.
        if (s == SIGKILL || ::sigaction(s, nullptr, &current) != 0) continue;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // An ignored or blocked signal is inherited over fork and would make a deadly one look
            // harmless. So the action is reset and the mask cleared before raising. A child that
            // survives leaves by _exit, which skips the exit handlers and buffered output copied
            // from the parent.
            std::signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::raise(s);
            ::_exit(0);
        }
        int status = 0;
        // WUNTRACED also reports a child that stopped. Without it the wait for SIGSTOP or SIGTSTP
        // would never return.
        while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (WIFSTOPPED(status)) {
            ::kill(pid, SIGKILL);
            // The stopped child was killed just above; this reaps it before the next signal is
            // tried.
            waitChild(pid);
            continue;
        }
        // The child must have died of this very signal. One whose default action is to be ignored
        // ends with exit code 0 and is not added.
        if (WIFSIGNALED(status) && WTERMSIG(status) == s) found.push_back(s);
    }
    return found;
}

// A zombie counts as ended: it runs nothing more and just waits for its parent to collect it. A
// stopped process counts as running.
bool running(pid_t pid) {
    const char state = processState(pid);
    return state != '?' && state != 'Z';
}

} // namespace

namespace {

// In the child: a line read into a slot of capacity bytes, reported as
// "got text" (text in UTF-8), then whether input had ended.
void reportLine(std::size_t capacity) {
    // The preset text shows whether a failed read left the slot alone. capacity may be smaller
    // than the array, to test a tight slot, but must not exceed its 128 bytes.
    char slot[128] = "old";
    bool got = platform::consoleReadLine(slot, capacity);
    report(std::to_string(got) + " " + testsupport::utf8(slot) + " " +
           std::to_string(platform::consoleInputEnded()));
}

// What the terminal showed, played on the test screen model.
testsupport::ScreenModel shown(const std::string &utf8Output) {
    // The child's output is UTF-8 while the model is fed Shift-JIS, so it is converted first.
    testsupport::ScreenModel model;
    model.feed(sjis(utf8Output));
    return model;
}

} // namespace

TEST_F(OnTerminal, LineReadIsTheConsolesOwnInKeyMode) {
    pid_t pid = start([] {
        platform::consoleStart();
        reportKeys(1);
        platform::consoleWrite("\x1b[2J\x1b[2;12H");
        reportLine(40);
        reportKeys(1);
        // Restored twice: the comparison of modes further down holds only if a second call leaves
        // them as the first gave them back.
        platform::consoleRestore();
        platform::consoleRestore();
    });
    ASSERT_TRUE(eventually([&] { return inKeyMode(); }));
    put(master, "\x1b[B");
    put(master, "歌x");
    // Lets the child reach the line read and take the first characters, so the modes are checked
    // in the middle of typing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(inKeyMode()) << "no line mode while a line is typed";
    // Backspace over a character, one byte or two; cursor keys, paste marks, mouse reports and
    // function keys dropped; control keys ignored.
    put(master, "\x7f"
                "語\x7f"
                "詞\x1b[A\x1b[200~z\x1b[201~\x1b[M !!\x1b[<0;5;5M\x1bOP\t\x1b[15~y\r");
    put(master, "q");
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The first key, Down, is 10. The DELs took back x and 語; the z between the paste marks stays,
    // though the marks go; y ends the line. The final 0 says that input has not ended.
    EXPECT_EQ(readAvailable(rep[0], 1000), "10 \n1 歌詞zy 0\n113 \n");
    EXPECT_TRUE(same(modes(), original)) << "modes given back";
    testsupport::ScreenModel screen = shown(this->screen());
    // The cursor was put in column 12, so eleven blanks come first. The two kanji take four cells
    // and zy two, which leaves three blanks up to column 20, with no trace of the erased
    // characters.
    EXPECT_EQ(screen.text(2, 1, 20), "           歌詞zy   ") << screen.dump();
}

TEST_F(OnTerminal, LineReadKeepsToItsSlot) {
    struct Case {
        const char *what;
        // In bytes and with the ending NUL. For capacity 5, four bytes are free: a takes one and あ
        // two, い no longer fits and is refused with a bell, but b still takes the last byte.
        std::size_t capacity;
        std::string typed;
        std::string kept;
        // Whether the terminal bell must sound, which it does when a typed character is turned
        // away.
        bool bell;
    } cases[] = {
        {"fits", 40, "abc", "abc", false},
        {"a double-byte character whole or not at all", 5, "aあいb", "aあb", true},
        {"a paste of a thousand", 40, std::string(1000, 'p'), std::string(39, 'p'), true},
        {"the memo's 63 bytes", 64, std::string(300, 'm'), std::string(63, 'm'), true},
    };
    for (const Case &c : cases) {
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        const std::size_t capacity = c.capacity;
        pid_t pid = start([capacity] {
            platform::consoleStart();
            platform::consoleWrite("\x1b[2J\x1b[5;51H");
            reportLine(capacity);
            reportKeys(1);
            platform::consoleRestore();
        });
        // Typing waits for key mode. Any earlier, the terminal itself would still edit and echo
        // the line, and its echo would be mixed with the console's.
        ASSERT_TRUE(eventually([&] { return inKeyMode(); })) << c.what;
        put(master, c.typed + "\rq");
        int status = waitChild(pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(readAvailable(rep[0], 1000), "1 " + c.kept + " 0\n113 \n") << c.what;
        const std::string out = screen();
        EXPECT_EQ(out.find('\a') != std::string::npos, c.bell) << c.what;
        // The echo stops at the right edge: nothing spills onto the next row.
        testsupport::ScreenModel model = shown(out);
        // From column 51 to 80 there are 30 cells, so of a kept line of 39 or 63 bytes just the
        // first 30 are looked for. The line itself is longer than what shows.
        const std::string echo = c.kept.size() > 30 ? c.kept.substr(0, 30) : c.kept;
        EXPECT_EQ(model.text(5, 51, 30).substr(0, echo.size()), echo) << c.what;
        EXPECT_EQ(model.row(6), std::string(80, ' ')) << c.what;
        ::close(rep[0]);
        rep[0] = -1;
    }
}

TEST_F(OnTerminal, CtrlDEndsOneReadOnly) {
    // On a terminal the end-of-input key ends the line read it is typed in;
    // the keys after it are read as ever.
    pid_t pid = start([] {
        platform::consoleStart();
        reportLine(40);
        reportKeys(3);
        report(std::to_string(platform::consoleInputEnded()));
        reportLine(40);
        platform::consoleRestore();
    });
    ASSERT_TRUE(eventually([&] { return inKeyMode(); }));
    // The first Ctrl-D ends the first line, then Tab, blank and Tab are read as keys, and the
    // second Ctrl-D falls inside "abc". The literal is split because \x04c would be read as one
    // longer hex escape.
    put(master, "\x04\t \tab\x04"
                "c\r");
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The first line read fails and leaves the slot, yet input does not count as ended, so later
    // reads work on.
    EXPECT_EQ(readAvailable(rep[0], 1000), "0 old 0\n9 32 9 \n0\n1 abc 0\n")
        << "Ctrl-D after text is ignored";
}

TEST_F(OnTerminal, EndOfInputEndsTheLine) {
    pid_t pid = start([] {
        std::signal(SIGHUP, SIG_IGN); // the hang-up's signal would end it first
        platform::consoleStart();
        reportLine(40);
        reportLine(40);
    });
    ASSERT_TRUE(eventually([&] { return inKeyMode(); }));
    put(master, "ab");
    // Gives the child time to take "ab" before the terminal goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The terminal hangs up.
    ::close(master);
    master = -1;
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Text typed before the hang-up is still returned as a line. The next read finds nothing,
    // returns 0 and leaves "old"; both times the console says that input has ended.
    EXPECT_EQ(readAvailable(rep[0], 1000), "1 ab 1\n0 old 1\n");
}

TEST_F(OnTerminal, KeysTypedAheadOfALineAreEchoedAndKept) {
    pid_t pid = start([] {
        platform::consoleStart();
        reportKeys(1);
        char slot[40] = "";
        platform::consoleReadLine(slot, sizeof slot);
        report(slot);
        reportKeys(1);
        platform::consoleRestore();
    });
    ASSERT_TRUE(eventually([&] { return inKeyMode(); }));
    // Takes away what the start drew, so that the search at the end looks at later output.
    screen();
    put(master, "1abc\rq"); // all at once, as a fast typist or tmux delivers it
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status));
    // One write serves three reads: 1 goes to the key read, abc with its Return to the line, and q
    // to the last key read. Bytes read ahead by one call must be kept for the next.
    EXPECT_EQ(readAvailable(rep[0], 1000), "49 \nabc\n113 \n");
    EXPECT_NE(screen().find("abc"), std::string::npos);
}

TEST_F(OnTerminal, EndingSignalsGiveTheModesBack) {
    struct Case {
        std::string what;
        int signal;
        const char *typed; // sent through the terminal instead of kill
    };
    // These two go in as typed bytes, which the terminal turns into signals because key mode
    // leaves ISIG on.
    std::vector<Case> cases = {{"Ctrl-C", SIGINT, "\x03"}, {"Ctrl-\\", SIGQUIT, "\x1c"}};
    const std::vector<int> ending = signalsThatEnd();
    // Checks the probe before relying on it: if it missed signals, the loop below would quietly
    // test fewer cases.
    for (int s : {SIGTERM, SIGSEGV, SIGTRAP, SIGSYS, SIGPWR, SIGIO, SIGSTKFLT, SIGRTMIN, SIGRTMAX})
        ASSERT_NE(std::find(ending.begin(), ending.end(), s), ending.end()) << strsignal(s);
    for (int s : ending)
        cases.push_back({strsignal(s), s, nullptr});
    for (const Case &c : cases) {
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        pid_t pid = start([] {
            platform::consoleStart();
            platform::consoleReadKey();
            report("read returned");
        });
        ASSERT_TRUE(eventually([&] { return inKeyMode(); })) << c.what;
        if (c.typed)
            put(master, c.typed);
        else
            ::kill(pid, c.signal);
        int status = waitChild(pid);
        // The console must give the modes back and still die of the same signal, so that a shell
        // sees the true cause. An ordinary exit would fail here, and so would a key read that
        // returned.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.what;
        EXPECT_TRUE(same(modes(), original)) << c.what;
        EXPECT_EQ(readAvailable(rep[0], 100), "") << c.what;
        ::close(rep[0]);
        rep[0] = -1;
    }
}

TEST_F(OnTerminal, AClosedOutputPipeGivesTheModesBack) {
    // tunedeck | head: the keys come from the terminal, the output goes to a
    // pipe whose reader has gone.
    pid_t pid = start([] {
        int out[2];
        (void)!::pipe(out);
        ::close(out[0]);
        ::dup2(out[1], 1);
        platform::consoleStart();
        platform::consoleReadKey();
        platform::consoleWrite("x");
        // Output is flushed before a key read, so by this call at the latest the x meets the
        // closed pipe. SIGPIPE must end the child here, before the report below.
        platform::consoleReadKey();
        report("write returned");
    });
    ASSERT_TRUE(eventually([&] { return inKeyMode(); }));
    put(master, "a");
    int status = waitChild(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_TRUE(same(modes(), original));
    EXPECT_EQ(readAvailable(rep[0], 100), "");
}

TEST_F(OnTerminal, StopGivesTheModesBackAndContinueTakesThemAgain) {
    // A job-control shell's part: the finder in its own foreground process
    // group, so that SIGTSTP really stops it.
    int ready[2];
    // Holds the finder back until its group is in the foreground. A background process that
    // changes the terminal modes is stopped by SIGTTOU.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = start([&] {
        // The middle process stays in the session as the finder's parent. SIGTSTP does not stop a
        // process whose group is orphaned, so the finder cannot lead the session itself. Both
        // sides call setpgid, so the group exists whichever runs first.
        pid_t finder = ::fork();
        if (finder == 0) {
            ::setpgid(0, 0);
            char c;
            (void)!::read(ready[0], &c, 1);
            platform::consoleStart();
            reportKeys(1);
            platform::consoleRestore();
            std::exit(0);
        }
        ::setpgid(finder, finder);
        // Handing over the terminal from a background group raises SIGTTOU, which would stop this
        // process. The finder was forked before this and keeps the signal's default action.
        std::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(0, finder);
        // Sent before the finder is let go, so the pid is the first line in the pipe, ahead of the
        // finder's own report.
        report(std::to_string(finder));
        (void)!::write(ready[1], "g", 1);
        int status = waitChild(finder);
        // Passes on the finder's exit code; 100 stands for an end by signal, so the parent's check
        // for 0 fails in that case.
        std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    });
    std::string line;
    ASSERT_TRUE(eventually([&] {
        line += readAvailable(rep[0], 10);
        return line.find('\n') != std::string::npos;
    }));
    const pid_t finder = std::stoi(line);
    ASSERT_TRUE(eventually([&] { return inKeyMode(); }));

    ::kill(finder, SIGTSTP);
    // Waits until the system shows the process as stopped. The modes are compared after that,
    // since they have to be back before it stops.
    EXPECT_TRUE(eventually([&] { return processState(finder) == 'T'; }));
    EXPECT_TRUE(same(modes(), original)) << "modes given back while stopped";

    ::kill(finder, SIGCONT);
    EXPECT_TRUE(eventually([&] { return inKeyMode(); })) << "key mode again after continue";
    put(master, "q");
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readAvailable(rep[0], 1000), "113 \n");
    EXPECT_TRUE(same(modes(), original));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(OnTerminal, TooSmallEndsAtStartWith255) {
    struct Case {
        int columns, rows;
    } cases[] = {{70, 20}, {79, 25}, {80, 24}};
    for (const Case &c : cases) {
        setSize(c.columns, c.rows);
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        pid_t pid = start([] {
            platform::consoleStart();
            report("started");
        });
        int status = waitChild(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << c.columns;
        std::string out = screen();
        std::string found = std::to_string(c.columns) + " x " + std::to_string(c.rows);
        // The first thing written asks the terminal to grow to 25 rows and 80 columns. This one
        // does not, so a message naming the needed and the found size follows.
        EXPECT_EQ(out.find("\x1b[8;25;80t"), 0u) << out;
        EXPECT_NE(out.find("80 x 25"), std::string::npos) << out;
        EXPECT_NE(out.find(found), std::string::npos) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        EXPECT_EQ(readAvailable(rep[0], 100), "");
        EXPECT_TRUE(same(modes(), original));
        ::close(rep[0]);
        rep[0] = -1;
    }
}

TEST_F(OnTerminal, LargerThanNeededIsFine) {
    setSize(132, 50);
    pid_t pid = start([] {
        platform::consoleStart();
        report("started");
        platform::consoleRestore();
    });
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAvailable(rep[0], 1000), "started\n");
    // The whole output of a start and restore: ○ at the line's start, the question for the cursor
    // position, and three blanks over it. No size request is sent when the terminal is large
    // enough. Nobody answers here, and the start goes on all the same.
    EXPECT_EQ(screen(), "\r○\x1b[6n\r   \r") << "only the measure of ○, erased";
}

TEST_F(OnTerminal, DumbTerminalIsRefusedUntouched) {
    pid_t pid = start([] {
        ::setenv("TERM", "dumb", 1);
        platform::consoleStart();
        report("started");
    });
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    const std::string out = screen();
    EXPECT_NE(out.find("TERM"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no sequence: " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_EQ(readAvailable(rep[0], 100), "");
    EXPECT_TRUE(same(modes(), original));
}

TEST_F(OnTerminal, AmbiguousWidthIsMeasuredAtStart) {
    // The terminal's answer to where the cursor stands after ○ at the
    // line's start: column 2 (one cell), column 3 (two cells), or none.
    struct Case {
        const char *what;
        const char *answer; // nullptr: none
        const char *drawn;  // what ○| becomes
    } cases[] = {
        {"one cell wide: padded", "\x1b[5;2R", "○ |"},
        {"two cells wide: not padded", "\x1b[5;3R", "○|"},
        {"no answer: padded as ever", nullptr, "○ |"},
    };
    for (const Case &c : cases) {
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        pid_t pid = start([] {
            // Timed in the child around the start alone, so that fork and the test's own delays do
            // not count.
            const auto before = std::chrono::steady_clock::now();
            platform::consoleStart();
            const auto took = std::chrono::steady_clock::now() - before;
            report(std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            platform::consoleWrite(sjis("○") + "|");
            reportKeys(1);
            platform::consoleRestore();
        });
        // Read as it comes, so that the answer is not late.
        std::string seen;
        ASSERT_TRUE(eventually([&] {
            char buffer[256];
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
            }
            return seen.find("\x1b[6n") != std::string::npos;
        })) << c.what;
        // The question must come first, with nothing drawn before it.
        EXPECT_EQ(seen.find("\r○\x1b[6n"), 0u) << c.what << ": " << seen;
        // A key typed before the answer stays a key.
        put(master, "k");
        if (c.answer) put(master, c.answer);
        int status = waitChild(pid);
        std::string reported = readAvailable(rep[0], 1000);
        const int tookMs = std::atoi(reported.c_str());
        // After the line with the time, the one key read is k (107), typed before the answer. So
        // the start neither lost the key while looking for the answer nor passed the answer on as
        // keys.
        EXPECT_EQ(reported.substr(reported.find('\n')), "\n107 \n") << c.what;
        if (!c.answer) {
            // Without an answer the start has to wait a while before giving up, but not so long
            // that it would be felt as hanging.
            EXPECT_GE(tookMs, 90) << c.what;
            EXPECT_LT(tookMs, 1000) << c.what;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        seen += screen();
        // The erasing blanks must be followed directly by the drawn text, so the measured width
        // already holds for the first write.
        EXPECT_NE(seen.find(std::string("\r   \r") + c.drawn), std::string::npos)
            << c.what << ": " << seen;
        ::close(rep[0]);
        rep[0] = -1;
    }
}

namespace {

// A folder with a program "sender" that writes its pid, starts a child in
// its group, writes that one's pid, and waits for the file "go". It ignores
// a hang-up: here the finder leads the session, and its end would send one.
std::string senderFolder() {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char folder[] = "/tmp/td-run-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    std::ofstream sender(dir + "/sender");
    // The child's pid is written before the script's own, so once the file "pid" can be read,
    // "child" is there too. The sleep inherits the ignored hang-up and ends by itself after 30
    // seconds if nobody stops it.
    sender << "#!/bin/sh\ntrap '' HUP\nsleep 30 &\necho $! > child\necho $$ > pid\n"
           << "while [ ! -e go ]; do sleep 0.02; done\nkill $!\n";
    // Closed before anyone runs it: the text must be on file, and the system may refuse to execute
    // a file still open for writing.
    sender.close();
    ::chmod((dir + "/sender").c_str(), 0755);
    return dir;
}

// The pid the sender wrote into file, once it is there.
pid_t senderPid(const std::string &dir, const std::string &file) {
    // The shell creates the file before it writes into it, so an empty file counts as not there
    // yet. After five seconds without a number the result is -1, which callers must check before
    // they use it as a pid.
    std::string pid;
    eventually([&] {
        std::ifstream in(dir + "/" + file);
        return static_cast<bool>(in >> pid);
    });
    return pid.empty() ? -1 : std::stoi(pid);
}

} // namespace

TEST_F(OnTerminal, EndingSignalsDuringARunEndTheProgramsGroupFirst) {
    const std::string dir = senderFolder();
    std::vector<int> signals = signalsThatEnd();
    // Added by hand because the probe leaves it out. The finder cannot react to it, so this round
    // expects less.
    signals.push_back(SIGKILL); // the kernel ends the sender itself
    for (int signal : signals) {
        const std::string what = strsignal(signal);
        // Files from the round before would hand senderPid the pids of processes already ended.
        for (const char *file : {"pid", "child"})
            ::unlink((dir + "/" + file).c_str());
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        pid_t pid = start([&] {
            // The program is run by its bare name and writes its files to the current folder, so
            // the child has to be in dir.
            if (::chdir(dir.c_str()) != 0) std::exit(3);
            platform::consoleStart();
            platform::consoleRunProgram("sender", nullptr, 0);
            report("returned");
        });
        // Key mode is not waited for here, because the program runs next; answering the probe gets
        // the start over quickly, and the pid files then show that the program is running.
        answerWidthProbe();
        const pid_t sender = senderPid(dir, "pid");
        const pid_t child = senderPid(dir, "child");
        ASSERT_GT(sender, 0) << what;
        ::kill(pid, signal);
        int status = waitChild(pid);
        // The signal went to the finder alone, not to its group. That the sender and its child end
        // as well must therefore be the finder's doing, and the finder must still die of the
        // signal it was sent.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << " " << status;
        EXPECT_TRUE(eventually([&] { return !running(sender); }))
            << "the sender runs on after " << what;
        // After SIGKILL the sender's child is left over and is ended by the test. The modes are
        // not compared, since the finder had no chance to give them back.
        if (signal == SIGKILL) {
            ::kill(child, SIGKILL);
        } else {
            EXPECT_TRUE(eventually([&] { return !running(child); }))
                << "the sender's child runs on after " << what;
            EXPECT_TRUE(same(modes(), original)) << what;
        }
        EXPECT_EQ(readAvailable(rep[0], 100), "") << what;
        ::close(rep[0]);
        rep[0] = -1;
    }
    std::ofstream(dir + "/go").close(); // ends any sender left behind
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::filesystem::remove_all(dir);
}

TEST_F(OnTerminal, EveryEndGivesBackTheStartsModesNotTheProgramsOnes) {
    // The program sets the terminal raw, without echo and output processing,
    // then waits: an end during the run, or after it, gives back the modes
    // the finder found, not the ones the program left.
    char folder[] = "/tmp/td-run-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    {
        std::ofstream sender(dir + "/sender");
        // The pid is written after stty, so its file also says that the modes have been changed.
        sender << "#!/bin/sh\ntrap '' HUP\nstty raw -echo -opost\necho $$ > pid\n"
               << "while [ ! -e go ]; do sleep 0.02; done\n";
    }
    ::chmod((dir + "/sender").c_str(), 0755);
    struct Case {
        std::string what;
        int signal;    // sent to the finder while the program runs; 0: none
        bool afterRun; // the program ends first, then 'q' or the signal
    };
    // The two cases with the program already ended; the loop below adds one case during the run
    // for each ending signal.
    std::vector<Case> cases = {{"q after the run", 0, true},
                               {"SIGTERM after the run", SIGTERM, true}};
    for (int s : signalsThatEnd())
        cases.push_back({std::string(strsignal(s)) + " during the run", s, false});
    for (const Case &c : cases) {
        for (const char *file : {"pid", "go"})
            ::unlink((dir + "/" + file).c_str());
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        pid_t pid = start([&] {
            if (::chdir(dir.c_str()) != 0) std::exit(3);
            platform::consoleStart();
            platform::consoleRunProgram("sender", nullptr, 0);
            report("returned");
            platform::consoleReadKey();
            platform::consoleRestore();
        });
        answerWidthProbe();
        ASSERT_GT(senderPid(dir, "pid"), 0) << c.what;
        // Makes sure the program's modes really are in force. Otherwise the comparison at the end
        // could pass without anything having been given back.
        ASSERT_TRUE(eventually([&] { return (modes().c_oflag & OPOST) == 0; })) << c.what;
        if (c.afterRun) {
            std::ofstream(dir + "/go").close();
            std::string reported;
            ASSERT_TRUE(eventually([&] {
                reported += readAvailable(rep[0], 10);
                return reported == "returned\n";
            })) << c.what;
            // After the run the console has to take key mode again; the q or the signal is sent
            // once that is done.
            ASSERT_TRUE(eventually([&] { return inKeyMode(); })) << c.what;
        }
        if (c.signal != 0)
            ::kill(pid, c.signal);
        else
            put(master, "q");
        const int status = waitChild(pid);
        if (c.signal != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.what;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_TRUE(same(modes(), original)) << c.what;
        ::close(rep[0]);
        rep[0] = -1;
        std::ofstream(dir + "/go").close();
    }
    std::filesystem::remove_all(dir);
}

TEST_F(OnTerminal, SignalsIgnoredAtStartStayIgnoredDuringARun) {
    // nohup, or a caller that ignores INT and TERM.
    const std::string dir = senderFolder();
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        const std::string what = strsignal(signal);
        for (const char *file : {"pid", "child", "go"})
            ::unlink((dir + "/" + file).c_str());
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        pid_t pid = start([&] {
            // Set before consoleStart, so that the console finds the signal ignored, as it would
            // when inherited from its caller.
            std::signal(signal, SIG_IGN);
            if (::chdir(dir.c_str()) != 0) std::exit(3);
            platform::consoleStart();
            const int status = platform::consoleRunProgram("sender", nullptr, 0);
            report("returned " + std::to_string(status));
            platform::consoleRestore();
        });
        const pid_t sender = senderPid(dir, "pid");
        ASSERT_GT(sender, 0) << what;
        ::kill(pid, signal);
        // Time for a wrong reaction to show: had the finder passed the signal on or ended the run,
        // the sender would be gone by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(running(sender)) << what;
        std::ofstream(dir + "/go").close();
        int status = waitChild(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " " << status;
        // The run goes on to its normal end once "go" exists, and the program's exit code 0 comes
        // back through consoleRunProgram.
        EXPECT_EQ(readAvailable(rep[0], 1000), "returned 0\n") << what;
        ::close(rep[0]);
        rep[0] = -1;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(OnTerminal, CtrlLDrawsTheTextMemoryWhole) {
    // What a repaint writes, played on a blank screen, shows what the writes
    // before it showed: cells, reverse video, the cursor and its video.
    struct Case {
        const char *what;
        std::string written; // Shift-JIS
    } cases[] = {
        {"text, a double-byte character, reverse video",
         "\x1b[2J\x1b[1;1H" + std::string(80, '=') + "\x1b[3;5H" + sjis("歌詞") +
             "\x1b[7m rev \x1b[m|\x1b[21;64H|\x1b[25;80H"},
        {"the cursor in reverse video mid-row", "\x1b[2J\x1b[7;1H\x1b[7m 0:" + sjis("夜の港町")},
        {"right after a write into column 80", "\x1b[2J\x1b[10;79Hab"},
    };
    for (const Case &c : cases) {
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        const std::string written = c.written;
        pid_t pid = start([written] {
            platform::consoleStart();
            platform::consoleWrite(written);
            reportKeys(1);
            platform::consoleRestore();
        });
        // The case's own clear-screen must have arrived before Ctrl-L is typed. It is collected
        // apart, so that it cannot be taken for the one of the repaint.
        std::string before;
        ASSERT_TRUE(eventually([&] {
            before += readAvailable(master, 10);
            return before.find("\x1b[2J") != std::string::npos;
        })) << c.what;
        put(master, "\x0c");
        std::string repainted;
        ASSERT_TRUE(eventually([&] {
            repainted += readAvailable(master, 10);
            return repainted.find("\x1b[2J") != std::string::npos;
        })) << c.what;
        put(master, "q");
        int status = waitChild(pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(readAvailable(rep[0], 1000), "113 \n") << c.what << ": Ctrl-L is no key";
        repainted += screen();
        // want gets the original writes and got the repaint alone, each on a blank screen.
        // Whatever the repaint left out would show as a difference.
        testsupport::ScreenModel want, got;
        want.feed(written);
        got.feed(sjis(repainted));
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(got.row(row), want.row(row)) << c.what << ", row " << row;
            EXPECT_EQ(got.reverseMask(row), want.reverseMask(row)) << c.what << ", row " << row;
        }
        // The cursor and its video matter as much as the cells: later writes continue from them.
        EXPECT_EQ(got.cursorRow(), want.cursorRow()) << c.what;
        EXPECT_EQ(got.cursorColumn(), want.cursorColumn()) << c.what;
        EXPECT_EQ(got.reverseVideo(), want.reverseVideo()) << c.what;
        ::close(rep[0]);
        rep[0] = -1;
    }
}

TEST_F(OnTerminal, ARunThatLeftTheTerminalTooSmallDropsKeysUntilItGrows) {
    // The size changes while the program has the terminal, so only it hears
    // of them; afterwards the finder must see for itself.
    char folder[] = "/tmp/td-run-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    {
        std::ofstream sender(dir + "/sender");
        // Works with full paths. The file "started" tells the test that the program has the
        // terminal, and "go" lets it end.
        sender << "#!/bin/sh\ntouch " << dir << "/started\nwhile [ ! -e " << dir
               << "/go ]; do sleep 0.02; done\n";
    }
    ::chmod((dir + "/sender").c_str(), 0755);
    pid_t pid = start([&] {
        if (::chdir(dir.c_str()) != 0) std::exit(3);
        platform::consoleStart();
        platform::consoleRunProgram("sender", nullptr, 0);
        report("returned");
        reportKeys(1);
        platform::consoleRestore();
    });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir + "/started"); }));
    setSize(60, 20);
    std::ofstream(dir + "/go").close();
    std::string reported;
    ASSERT_TRUE(eventually([&] {
        reported += readAvailable(rep[0], 10);
        return reported == "returned\n";
    })) << reported;
    std::string shown;
    // The finder was not told of the change, so this message shows that it checked the size itself
    // after the run.
    EXPECT_TRUE(eventually([&] {
        shown += readAvailable(master, 10);
        return shown.find("this terminal is 60 x 20") != std::string::npos;
    })) << shown;
    put(master, "x");
    // Leaves time for x to be read and dropped while the terminal is still too small; after the
    // resize it would be an ordinary key.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setSize(80, 25);
    // Cleared so that a clear-screen from before the resize does not count as the new drawing.
    shown.clear();
    ASSERT_TRUE(eventually([&] {
        shown += readAvailable(master, 10);
        return shown.find("\x1b[2J") != std::string::npos;
    })) << "drawn again once large enough";
    put(master, "q");
    int status = waitChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child reads a single key. Had the x been kept, 120 would stand here instead of 113.
    EXPECT_EQ(readAvailable(rep[0], 1000), "113 \n") << "the key typed while too small is dropped";
    EXPECT_TRUE(same(modes(), original));
    std::filesystem::remove_all(dir);
}

TEST_F(OnTerminal, LongAndLateRepliesAreNoKeys) {
    // A terminal's answers to questions a program asked: long ones, and ones
    // whose rest comes late (each piece 80 ms after the one before).
    struct Case {
        const char *what;
        // Chosen per case because a line read must drop such replies as well, not just the key
        // read.
        bool line; // read as a line, not as keys
        // Sent one by one with a pause after each. In a case of several pieces the reply is cut in
        // the middle, so its rest looks like plain typing unless the console remembers the open
        // sequence.
        std::vector<std::string> pieces;
        std::string reported;
    } cases[] = {
        {"a reply of 60 bytes", false, {"x\x1b[?" + std::string(60, '1') + "cyq"}, "120 121 113 "},
        {"a reply of 300 bytes", false, {"x\x1b[" + std::string(300, '2') + "myq"}, "120 121 113 "},
        {"an OSC reply", false, {"x\x1b]11;rgb:0000/0000/0000\x1b\\yq"}, "120 121 113 "},
        {"a late position report in two parts", false, {"x\x1b[3", "3;3R", "yq"}, "120 121 113 "},
        {"a late position report in a line", true, {"ab\x1b[1", "2;5R", "c\r"}, "1 abc 0"},
    };
    for (const Case &c : cases) {
        ::tcsetattr(slave, TCSANOW, &original);
        ::pipe(rep);
        const bool line = c.line;
        pid_t pid = start([line] {
            platform::consoleStart();
            if (line) {
                reportLine(40);
            } else {
                std::string keys;
                // Reads up to q rather than a fixed number of keys, so that bytes of a reply that
                // slip through show as extra codes in the report.
                for (int code = 0; code != 'q';) {
                    code = platform::consoleReadKey();
                    keys += std::to_string(code) + " ";
                }
                report(keys);
            }
            platform::consoleRestore();
        });
        ASSERT_TRUE(eventually([&] { return inKeyMode(); })) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past the width probe
        for (const std::string &piece : c.pieces) {
            put(master, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        int status = waitChild(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        // Just x, y and q (120 121 113) may come through. In the line case the position report
        // vanishes between "ab" and "c", and the line is abc.
        EXPECT_EQ(readAvailable(rep[0], 1000), c.reported + "\n") << c.what;
        ::close(rep[0]);
        rep[0] = -1;
    }
}
