/*
 * Runs song sends one after another on a worker thread and records their progress in the history.
 * ask files a send under its phone, takeNext picks from the phones in rounds, and run starts the
 * sender program while holding the turn shared with the finder. byPhone_, turns_ and waitingCount_
 * change together under mutex_: a phone stands once in turns_ exactly while it has sends waiting.
 * cutShort_ is read without that lock, by the wait for the turn and by the watch on the running
 * program. stop joins the worker first and then marks what still waits as not sent.
 */
#include "remote/send_queue.h"

#include "machines/send_history.h"
#include "machines/sender.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/sjis_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace remote {

namespace {

// How often a send waiting for the finder's sender looks at the turn again.
constexpr auto turnPoll = std::chrono::milliseconds(100);

// The finder's words for a sender's status (senderMessage's), in UTF-8.
bool finderWords(int status, std::string &words) {
    // senderMessage's own verdict is dropped here; outcomeWords goes by status != 0 instead.
    bool failed = false;
    const char *message = td::senderMessage(status, failed);
    if (message == nullptr) return false;
    char out[256];
    words.assign(out, platform::sjisToUtf8(message, std::strlen(message), out, sizeof out));
    return true;
}

// The statuses the finder has words for, with the code each is known by.
struct KnownOutcome {
    int status;
    const char *code;
};
constexpr KnownOutcome knownOutcomes[] = {
    {1, "no_transmitter"}, {2, "not_supported"}, {-1, "no_sender"}};

// The finder's words come first, for a zero status too; the switch sees only statuses it has no
// words for. Those carry the kind above the low byte and a detail in it: runSignalled with 9 in
// the low byte reads as signal 9. A plain exit status such as 3 has no such kind, so the default
// case names it whole.
std::string outcomeWords(int status, bool &failed) {
    failed = status != 0;
    std::string words;
    if (finderWords(status, words)) return words;
    if (!failed) return td::sentWords;
    const int detail = status & 0xFF;
    switch (status & ~0xFF) {
    case platform::runSignalled:
        return "送信できませんでした（送信プログラムがシグナル " + std::to_string(detail) +
               " で終わりました）";
    case platform::runStopped:
        return "送信できませんでした（送信プログラムがシグナル " + std::to_string(detail) +
               " で止まったので終わらせました）";
    case platform::runCutShort:
        return cutShortWords;
    default:
        return "送信できませんでした（送信プログラムの終了コード " + std::to_string(status) + "）";
    }
}

void sayLeftEnded(int count) {
    if (count <= 0) return;
    std::fprintf(stderr,
                 "tunedeck-serve: %s: a sender left running by a program killed outright: "
                 "%d process%s ended\n",
                 td::senderRecordName, count, count == 1 ? "" : "es");
}

} // namespace

bool isSendableNumber(std::string_view number) {
    // Hyphens count towards the nine: "1234-56" passes, "12345-6789" is ten long and is refused.
    if (number.empty() || number.size() > 9 || number.front() == '-') return false;
    bool digit = false;
    for (char c : number) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-')
            return false;
    }
    return digit;
}

// The history keeps words, not statuses, so a failed entry's code is found by comparing its
// outcome with the finder's words of today. An entry written with other words than these comes out
// as "failed".
std::string outcomeCode(const std::string &state, const std::string &outcome) {
    if (state == td::historyNotSent || state == td::historyCancelled) return state;
    if (state != td::historyFailed) return "";
    for (const KnownOutcome &known : knownOutcomes) {
        std::string words;
        if (finderWords(known.status, words) && words == outcome) return known.code;
    }
    return "failed";
}

// worker_ is the last member declared, so the mutex, the queue and the flags exist before run()
// starts using them. A member added after it would not.
SendQueue::SendQueue(History &history, int graceMs)
    : history_(history), stopGraceMs_(graceMs), worker_([this] { run(); }) {}

SendQueue::~SendQueue() {
    stop();
}

SendAsked SendQueue::ask(HistoryEntry send, const std::string &phone) {
    // Held across the checks, the history entry and the queueing, so that two requests cannot both
    // take the last place. history_.add runs under it too, so the history must not call back into
    // this queue.
    const std::lock_guard<std::mutex> hold(mutex_);
    auto it = byPhone_.find(phone);
    const std::size_t phoneWaiting = it == byPhone_.end() ? 0 : it->second.size();
    if (stopping_) return {0, SendAsked::Refusal::stopping, phoneWaiting};
    if (phoneWaiting >= maxWaitingPerPhone) return {0, SendAsked::Refusal::phoneFull, phoneWaiting};
    if (waitingCount_ >= maxWaitingSends) return {0, SendAsked::Refusal::queueFull, phoneWaiting};
    send.state = "queued";
    send.outcome = queuedWords;
    // The id has to be in the entry before it is queued: cancel finds a send by it and run updates
    // the history by it.
    send.id = history_.add(send);
    if (it == byPhone_.end()) {
        it = byPhone_.emplace(phone, std::deque<WaitingSend>{}).first;
        turns_.push_back(phone);
    }
    it->second.push_back({send, phone});
    ++waitingCount_;
    wake_.notify_one();
    return {send.id, SendAsked::Refusal::none, phoneWaiting + 1};
}

bool SendQueue::cancel(long id) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        bool found = false;
        for (auto it = byPhone_.begin(); it != byPhone_.end() && !found; ++it) {
            std::deque<WaitingSend> &sends = it->second;
            const auto send = std::find_if(sends.begin(), sends.end(),
                                           [id](const WaitingSend &w) { return w.send.id == id; });
            if (send == sends.end()) continue;
            sends.erase(send);
            --waitingCount_;
            found = true;
            if (sends.empty()) {
                turns_.erase(std::find(turns_.begin(), turns_.end(), it->first));
                byPhone_.erase(it);
            }
        }
        if (!found) return false;
    }
    // Out of the queue the send is beyond the worker's reach, so nothing else sets its state and
    // the history can be written without the lock.
    history_.update(id, td::historyCancelled, cancelledWords);
    return true;
}

std::vector<WaitingSend> SendQueue::waiting() {
    const std::lock_guard<std::mutex> hold(mutex_);
    // The rounds takeNext would make: each phone's first, then each one's second...
    std::vector<WaitingSend> out;
    // Ends because waitingCount_ is the sum of the phones' queues. With A holding a1, a2, a3 and B
    // holding b1, A's turn first, the rounds give a1, b1, then a2, then a3.
    for (std::size_t round = 0; out.size() < waitingCount_; ++round)
        for (const std::string &phone : turns_) {
            const std::deque<WaitingSend> &sends = byPhone_.at(phone);
            if (round < sends.size()) out.push_back(sends[round]);
        }
    return out;
}

WaitingSend SendQueue::takeNext() {
    // A copy, since pop_front destroys the string in turns_ and the name is still needed for the
    // lookup and for rejoining the round.
    const std::string phone = turns_.front();
    turns_.pop_front();
    auto it = byPhone_.find(phone);
    WaitingSend next = std::move(it->second.front());
    it->second.pop_front();
    --waitingCount_;
    // A phone with more goes to the end of the round.
    if (it->second.empty())
        byPhone_.erase(it);
    else
        turns_.push_back(phone);
    return next;
}

void SendQueue::stop() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep. From here on ask refuses, so the queue can only shrink.
        stopping_ = true;
        cutShort_ = true;
        wake_.notify_one();
    }
    // Joined without the lock, which the worker needs to see stopping_. A later call finds the
    // thread no longer joinable and the queue empty.
    if (worker_.joinable()) worker_.join();
    std::vector<long> left;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        while (waitingCount_ > 0)
            left.push_back(takeNext().send.id);
    }
    for (long id : left)
        history_.update(id, td::historyNotSent, notSentWords);
}

void SendQueue::run() {
    // The turn, waited for while the finder's sender runs; false once the
    // remote stops meanwhile. What a sender left running when its program
    // was killed outright is ended first.
    auto takeTurn = [this](td::SenderTurn &turn) {
        // Any answer but lockBusy ends the wait. cutShort_ is looked at only after a busy answer,
        // so a stop is noticed within about one turnPoll.
        for (;;) {
            turn = td::trySenderTurn();
            if (turn.lock != platform::lockBusy) break;
            if (cutShort_) return false;
            std::this_thread::sleep_for(turnPoll);
        }
        sayLeftEnded(turn.leftEnded);
        return true;
    };
    // Before the first send: what a killed remote or finder left.
    td::SenderTurn turn{};
    // This turn is taken only for the clearing up that comes with it, and given back at once.
    if (!takeTurn(turn)) return;
    td::endSenderTurn(turn);

    for (;;) {
        WaitingSend next;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || waitingCount_ > 0; });
            // Tested before taking a send, so that at a stop the waiting ones stay in the queue
            // for stop() to record.
            if (stopping_) return;
            next = takeNext();
        }
        const HistoryEntry &send = next.send;
        history_.update(send.id, "sending", sendingWords);
        // This send has already left the queue, where stop() would have found it, so it is
        // recorded as not sent here.
        if (!takeTurn(turn)) {
            history_.update(send.id, td::historyNotSent, notSentWords);
            return;
        }
        const char letter[2] = {send.letter, 0};
        // Both pointers lead into locals of this round, letter and next, which outlive the call to
        // runProgramApart.
        const char *arguments[2] = {letter, send.number.c_str()};
        platform::ApartWatch watch;
        watch.recordFile = td::senderRecordName;
        watch.stop = &cutShort_;
        watch.stopGraceMs = stopGraceMs_;
        const int status = platform::runProgramApart(td::senderName, arguments, 2, watch);
        td::endSenderTurn(turn);
        bool failed = false;
        const std::string words = outcomeWords(status, failed);
        history_.update(send.id, failed ? td::historyFailed : td::historySent, words);
    }
}

} // namespace remote
