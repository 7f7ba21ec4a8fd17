// The remote's send queue on its own, over a history in a temporary folder
// and a sender script: phones in turn, a phone's limit, the owner's cancel,
// every outcome's code (read back too), a stop, and what a killed run left.
#include "machines/send_history.h"
#include "machines/sender.h"
#include "platform/file_lock.h"
#include "remote/history.h"
#include "remote/routes.h"
#include "remote/send_queue.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::eventually;
using testsupport::readFile;

namespace {

namespace fs = std::filesystem;
using remote::SendAsked;

// Running, and no zombie waiting for a slow init to reap it.
bool running(pid_t pid) {
    // The program name stands in parentheses and may itself hold spaces or a ')', so the search
    // goes from the end. In "812 (sleep) S 1" the last ')' is at 10 and the state letter at 12. A
    // text without ')' counts as not running.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Counts newlines, so a line still being written does not count yet. The tests poll this on
// irsender.log to learn how many senders have started.
std::size_t lines(const std::string &path) {
    const std::string text = readFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Logs its number, then waits while the file "hold" is there.
constexpr char holdingSender[] = "#!/bin/sh\n"
                                 "echo \"$2\" >> irsender.log\n"
                                 "while [ -e hold ]; do sleep 0.02; done\n";

// Gives each test its own folder as the current directory, since the sender, the log, the lock and
// "hold" are all named by relative paths. The queue is left to the test to start, so that a "hold"
// file, another script or a held lock can be in place first.
class SendQueueTest : public ::testing::Test {
  protected:
    // The change of directory comes before the sender is written and the history opened: both go
    // to the current folder.
    void SetUp() override {
        directory = testsupport::makeTempDirectory();
        previous = fs::current_path();
        fs::current_path(directory);
        writeSender(holdingSender);
        std::string why;
        history = std::make_unique<remote::History>();
        ASSERT_TRUE(history->open(why)) << why;
    }
    void TearDown() override {
        ::unlink("hold");
        // "hold" is gone by now, so a sender still looping on it can end. The queue was built on
        // *history and goes before it; the test leaves the folder before removing it.
        queue.reset();
        history.reset();
        fs::current_path(previous);
        testsupport::removeTree(directory);
    }
    // The script is written and made executable under another name, then renamed into place.
    // Whoever starts ./irsender finds a whole script, old or new, and a shell already running the
    // old one keeps its own file.
    static void writeSender(const std::string &script) {
        testsupport::writeFile("irsender.new", script);
        ::chmod("irsender.new", 0755);
        fs::rename("irsender.new", "irsender");
    }
    // graceMs is how long a stop leaves a running sender before ending it.
    void startQueue(int graceMs = 500) {
        queue = std::make_unique<remote::SendQueue>(*history, graceMs);
    }
    static remote::HistoryEntry entry(const std::string &number) {
        remote::HistoryEntry e{};
        e.time = "2027-01-02 03:04:05";
        e.machine = "DAM";
        e.letter = 'D';
        e.number = number;
        return e;
    }
    // For sends that must be accepted; a test of a refusal calls queue->ask itself. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    long ask(const std::string &number, const std::string &phone) {
        const SendAsked asked = queue->ask(entry(number), phone);
        EXPECT_EQ(asked.refusal, SendAsked::Refusal::none) << number << " from " << phone;
        return asked.id;
    }
    // Polls the history until the send has left both "queued" and "sending". On a timeout the test
    // is marked failed and the last entry read is still returned.
    remote::HistoryEntry finished(long id) {
        remote::HistoryEntry e{};
        EXPECT_TRUE(eventually([&] {
            return history->entry(id, e) && e.state != "queued" && e.state != "sending";
        })) << "send "
            << id << " did not finish";
        return e;
    }
    // Gives the queue's own order, each as number@phone, such as "12@phoneA". The send in progress
    // is not among them.
    std::vector<std::string> waitingNumbers() {
        std::vector<std::string> out;
        for (const remote::WaitingSend &w : queue->waiting())
            out.push_back(w.send.number + "@" + w.phone);
        return out;
    }

    std::string directory;
    fs::path previous;
    // Declared before the queue, so that it is also destroyed after it.
    std::unique_ptr<remote::History> history;
    std::unique_ptr<remote::SendQueue> queue;
};

// An id of 8 to 64 ASCII letters, digits, '-' or '_' is taken as it is. Anything else falls back
// to "addr:" and the client's address, so 7 or 65 characters, a space, a slash or an accented
// letter all give the address.
TEST(SendQueueRules, PhoneIds) {
    struct Case {
        std::string header; // X-Tunedeck-Phone; empty: none sent
        const char *phone;
    } cases[] = {
        {"abcdEFGH", "abcdEFGH"},
        {"a1_-b2_-", "a1_-b2_-"},
        {std::string(64, 'x'), nullptr}, // itself
        {"abcdEFG", "addr:192.0.2.7"},   // 7 characters
        {std::string(65, 'x'), "addr:192.0.2.7"},
        {"", "addr:192.0.2.7"},
        {"abcd EFGH", "addr:192.0.2.7"},
        {"abcd/EFGH", "addr:192.0.2.7"},
        {"abcdéEFGH", "addr:192.0.2.7"},
    };
    for (const Case &c : cases) {
        remote::HttpRequest request;
        request.clientAddress = "192.0.2.7";
        // An empty header in the table means that the request has no such header, not one with an
        // empty value.
        if (!c.header.empty()) request.headers.emplace_back("x-tunedeck-phone", c.header);
        EXPECT_EQ(remote::phoneOf(request), c.phone ? c.phone : c.header) << c.header;
    }
}

// The cases draw the rule: 1 to 9 characters, ASCII digits and hyphens, the first a digit. So
// "12-" passes, while "-1234", ten digits and full-width digits do not.
TEST(SendQueueRules, NumbersASenderMayBeGiven) {
    struct Case {
        const char *number;
        bool sendable;
    } cases[] = {
        {"1234-56", true},     {"5", true},          {"12-", true},    {"123456789", true},
        {"-", false},          {"---------", false}, {"-1234", false}, {"", false},
        {"1234567890", false}, {"12a", false},       {"１２", false},  {"1 2", false},
        {"--1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(remote::isSendableNumber(c.number), c.sendable) << c.number;
}

TEST_F(SendQueueTest, PhonesTakeTurnsAndEachKeepsToItsThree) {
    testsupport::writeFile("hold", "");
    startQueue();
    ask("11", "phoneA");
    // Number 11 must have left the waiting list before the others are asked, or it would take one
    // of phone A's three places.
    ASSERT_TRUE(eventually([] { return lines("irsender.log") == 1; }));
    // The first runs; A's next three, B's one and C's two wait.
    for (const char *n : {"12", "13", "14"})
        ask(n, "phoneA");
    // A has 12, 13 and 14 waiting; 11 is running and does not count. The refusal also tells how
    // many are waiting.
    const SendAsked fourth = queue->ask(entry("15"), "phoneA");
    EXPECT_EQ(fourth.refusal, SendAsked::Refusal::phoneFull);
    EXPECT_EQ(fourth.waiting, remote::maxWaitingPerPhone);
    ask("21", "phoneB");
    ask("31", "phoneC");
    ask("32", "phoneC");
    // One from each phone per round: 12, 21, 31, then 13 and 32, B having nothing more, then 14.
    // The order of asking was 12, 13, 14, 21, 31, 32.
    const std::vector<std::string> order = {"12@phoneA", "21@phoneB", "31@phoneC",
                                            "13@phoneA", "32@phoneC", "14@phoneA"};
    EXPECT_EQ(waitingNumbers(), order);
    ::unlink("hold");
    // Seven lines are the one that was running and the six that waited; the refused 15 must not
    // add an eighth.
    ASSERT_TRUE(eventually([] { return lines("irsender.log") == 7; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more may run
    EXPECT_EQ(readFile("irsender.log"), "11\n12\n21\n31\n13\n32\n14\n");
    EXPECT_TRUE(queue->waiting().empty());
}

TEST_F(SendQueueTest, TheOwnerCancelsAWaitingSendOnly) {
    testsupport::writeFile("hold", "");
    startQueue();
    const long running = ask("11", "phoneA");
    ASSERT_TRUE(eventually([] { return lines("irsender.log") == 1; }));
    const long a2 = ask("12", "phoneA");
    const long b1 = ask("21", "phoneB");
    // A cancel succeeds once, and for a waiting send. It is refused for one already cancelled, for
    // the one running and for an id that was not given out.
    EXPECT_TRUE(queue->cancel(b1));
    EXPECT_FALSE(queue->cancel(b1)) << "cancelled twice";
    EXPECT_FALSE(queue->cancel(running)) << "the send in progress";
    EXPECT_FALSE(queue->cancel(999));
    EXPECT_EQ(waitingNumbers(), std::vector<std::string>{"12@phoneA"});
    // Phone B has nothing waiting now: a new send of its own goes in.
    ask("22", "phoneB");
    ::unlink("hold");
    finished(a2);
    // 22 runs after 12, so the end of 12 is not enough: its line has to be waited for too.
    ASSERT_TRUE(eventually([] { return lines("irsender.log") == 3; }));
    EXPECT_EQ(readFile("irsender.log"), "11\n12\n22\n");
    remote::HistoryEntry e{};
    ASSERT_TRUE(history->entry(b1, e));
    EXPECT_EQ(e.state, "cancelled");
    EXPECT_EQ(remote::outcomeCode(e.state, e.outcome), "cancelled");
    // The cancel must reach the file as well as the entry in memory: the row has the number, three
    // empty fields, then the state.
    EXPECT_NE(readFile(td::historyFileName).find("\"21\",\"\",\"\",\"\",\"cancelled\""),
              std::string::npos)
        << readFile(td::historyFileName);
}

TEST_F(SendQueueTest, EveryOutcomeHasItsCodeAlsoWhenReadBack) {
    startQueue();
    struct Case {
        const char *what;
        const char *sender; // the script; nullptr: no ./irsender; "fifo", "directory": one of those
        const char *state;
        const char *code;
        const char *words; // part of the outcome; nullptr: not checked
    };
    // Exit 0 is sent, 1 and 2 have codes of their own, and other statuses and signals share
    // "failed", with the number in the words. The script that stops itself would exit 0 if it were
    // continued, so "failed" shows that a stopped sender is not waited for. The last one exits 3
    // unless its input is /dev/null, where the read ends at once.
    const Case cases[] = {
        {"sent", "exit 0", "sent", "", "送信しました"},
        {"no transmitter", "exit 1", "failed", "no_transmitter", "RAYKEYを組み込んで下さい"},
        {"not supported", "exit 2", "failed", "not_supported",
         "このシステムはサポートされていません"},
        {"another status", "exit 3", "failed", "failed", "終了コード 3"},
        {"a signal", "kill -KILL $$", "failed", "failed", "シグナル 9 で終わりました"},
        {"no sender", nullptr, "failed", "no_sender", "irsender.comがありません"},
        {"a FIFO named irsender", "fifo", "failed", "no_sender", "irsender.comがありません"},
        {"a folder named irsender", "directory", "failed", "no_sender", nullptr},
        {"it stops itself", "kill -TTIN $$\nexit 0", "failed", "failed", "シグナル 21 で止まった"},
        {"it reads its standard input",
         "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 3\nread line\nexit 0", "sent", "",
         nullptr},
    };
    std::vector<std::pair<long, std::string>> codes;
    for (const Case &c : cases) {
        // The case before may have left a FIFO or a folder, and a rename cannot put a file over a
        // folder.
        fs::remove_all("irsender");
        // A null sender becomes "", which matches no branch below, so that case runs with no
        // ./irsender at all.
        const std::string kind = c.sender ? c.sender : "";
        if (kind == "fifo")
            ASSERT_EQ(::mkfifo("irsender", 0755), 0);
        else if (kind == "directory")
            fs::create_directory("irsender");
        else if (c.sender)
            writeSender(std::string("#!/bin/sh\n") + c.sender + "\n");
        // Waiting for the end here keeps the next case from changing ./irsender under this send,
        // and keeps the history in the table's order.
        const remote::HistoryEntry e = finished(ask("1", "phoneA"));
        EXPECT_EQ(e.state, c.state) << c.what;
        EXPECT_EQ(remote::outcomeCode(e.state, e.outcome), c.code) << c.what;
        if (c.words != nullptr) {
            EXPECT_NE(e.outcome.find(c.words), std::string::npos) << c.what << ": " << e.outcome;
        }
        codes.emplace_back(e.id, c.code);
    }
    // A send left waiting at the stop.
    fs::remove_all("irsender");
    writeSender(holdingSender);
    testsupport::writeFile("hold", "");
    ask("2", "phoneA");
    // The scripts in the table write no log, so the first line is that of number 2.
    ASSERT_TRUE(eventually([] { return lines("irsender.log") == 1; }));
    ask("3", "phoneA");
    ::unlink("hold");
    queue->stop();
    // Read back from the file, each line gives the same code.
    remote::History again;
    std::string why;
    ASSERT_TRUE(again.open(why)) << why;
    std::vector<std::string> got;
    // newest() gives the latest first; inserting at the front turns the list back to the order of
    // asking. The twelve entries are well under the 100 asked for.
    for (const remote::HistoryEntry &e : again.newest(100))
        got.insert(got.begin(), remote::outcomeCode(e.state, e.outcome));
    std::vector<std::string> want;
    for (const auto &[id, code] : codes)
        want.push_back(code);
    // Number 2 was let go and ends as sent, whose code is empty; number 3 was still waiting at the
    // stop.
    want.push_back("");
    want.push_back("not_sent");
    EXPECT_EQ(got, want);
}

TEST_F(SendQueueTest, AStopEndsASenderThatWillNotFinish) {
    // It ignores TERM and never ends: the stop gives it the grace time, then
    // ends its group; the send is failed, the one waiting not sent.
    writeSender("#!/bin/sh\ntrap '' TERM\necho \"$2\" >> irsender.log\n"
                "sleep 30 &\necho $! > child\nwhile :; do sleep 0.05; done\n");
    // The child sleep inherits the ignored TERM from the shell, so it takes a KILL to the whole
    // group to end both.
    startQueue(300);
    const long stuck = ask("1", "phoneA");
    const long waiting = ask("2", "phoneB");
    // The script writes "child" after setting its trap, so from here on TERM is surely ignored.
    ASSERT_TRUE(eventually([] { return fs::exists("child"); }));
    const auto begun = std::chrono::steady_clock::now();
    queue->stop();
    // Far above the 300 ms of grace, and far below the 30 seconds the child would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    remote::HistoryEntry e{};
    ASSERT_TRUE(history->entry(stuck, e));
    EXPECT_EQ(e.state, "failed");
    EXPECT_EQ(e.outcome, remote::cutShortWords);
    ASSERT_TRUE(history->entry(waiting, e));
    EXPECT_EQ(e.state, "not_sent");
    // Polled, since a killed process may take a moment to go; a zombie counts as ended.
    const pid_t child = std::stoi(readFile("child"));
    EXPECT_TRUE(eventually([&] { return !running(child); })) << "the sender's child runs on";
}

TEST_F(SendQueueTest, AStopWhileTheFindersSenderRunsEndsAtOnce) {
    // The finder holds the turn for as long as its sender runs.
    const int finder = platform::lockFile(td::senderLockName);
    ASSERT_GE(finder, 0);
    startQueue();
    const long id = ask("1", "phoneA");
    // Time for the queue to take up the send and come to wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begun = std::chrono::steady_clock::now();
    // The lock is released only after this returns, so a stop that waited for its turn would hang
    // here.
    queue->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    platform::unlockFile(finder);
    remote::HistoryEntry e{};
    ASSERT_TRUE(history->entry(id, e));
    EXPECT_EQ(e.state, "not_sent");
    // No log means that the sender was not started, which is what "not_sent" promises.
    EXPECT_FALSE(fs::exists("irsender.log"));
}

TEST_F(SendQueueTest, TheTurnIsTheFoldersWhateverHappensToTheSendersFile) {
    // While a send runs, ./irsender is replaced by copy and rename: another
    // program's turn (the finder's) still waits for the send's end.
    testsupport::writeFile("hold", "");
    startQueue();
    ask("1", "phoneA");
    ASSERT_TRUE(eventually([] { return lines("irsender.log") == 1; }));
    // The rename puts a new file at ./irsender. A lock held on the sender itself would stay with
    // the old file and leave the new one free; the turn is a lock on a file of its own.
    writeSender(holdingSender);
    EXPECT_EQ(platform::tryLockFile(td::senderLockName), platform::lockBusy);
    td::SenderTurn turn = td::trySenderTurn();
    EXPECT_EQ(turn.lock, platform::lockBusy);
    ::unlink("hold");
    // Each try gives the lock straight back, so the poll does not keep the turn it is testing for.
    ASSERT_TRUE(eventually([] {
        const int lock = platform::tryLockFile(td::senderLockName);
        platform::unlockFile(lock);
        return lock >= 0;
    }));
}

TEST_F(SendQueueTest, WhatAKilledRunLeftIsEndedBeforeTheFirstSendAndSaidSo) {
    // A remote killed outright mid-send: its sender's child runs on, and the
    // record names its group.
    writeSender("#!/bin/sh\nsleep 30 &\necho $! > child\nwait\n");
    // The fork comes before this process starts any queue, as a forked child keeps only the thread
    // that called fork. The child then waits in pause() with its queue alive, and SIGKILL lets no
    // destructor tidy up.
    const pid_t killed = ::fork();
    if (killed == 0) {
        remote::History h;
        std::string why;
        h.open(why);
        remote::SendQueue q(h);
        q.ask(entry("1"), "phoneA");
        ::pause();
        ::_exit(0);
    }
    // Both files are needed before the kill: "child" to know whom to look for, the record so that
    // the next queue can find the group.
    ASSERT_TRUE(eventually([] { return fs::exists("child") && fs::exists(td::senderRecordName); }));
    ::kill(killed, SIGKILL);
    int status = 0;
    ::waitpid(killed, &status, 0);
    const pid_t child = std::stoi(readFile("child"));
    // A short wait, then proof that the sender's child outlived the remote; without it the rest
    // would pass with nothing to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(running(child)) << "nothing was left running";
    // The next remote ends it before its first send, and says so.
    // (An ended process may stay a zombie a while, under a slow init.)
    writeSender("#!/bin/sh\nstate=$(awk '{print $3}' /proc/" + std::to_string(child) +
                "/stat 2> /dev/null)\n[ -n \"$state\" ] && [ \"$state\" != Z ] && "
                "echo overlap >> irsender.log\necho \"$2\" >> irsender.log\n");
    // Capturing starts before the queue does, since the message may come as soon as it starts.
    testing::internal::CaptureStderr();
    startQueue();
    const remote::HistoryEntry e = finished(ask("2", "phoneA"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.state, "sent");
    // The new script adds "overlap" if the old child is still alive when it runs, so a lone "2"
    // shows that the child was ended first.
    EXPECT_EQ(readFile("irsender.log"), "2\n");
    EXPECT_NE(said.find("tunedeck-sending: a sender left running"), std::string::npos) << said;
    // Neither the killed run's record nor one from the new send may remain, or a later start would
    // look for a group that is gone.
    EXPECT_FALSE(fs::exists(td::senderRecordName));
}

} // namespace
