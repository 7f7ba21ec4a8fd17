// The sends asked for, run one at a time through ./irsender as the finder
// runs it, in the turn the finder takes too. Phones take turns: each has at
// most maxWaitingPerPhone waiting, and the next send is the next phone's in
// a round over the phones with sends waiting, so one guest's ten songs do
// not hold back another's one.
#pragma once

#include "remote/history.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace remote {

constexpr std::size_t maxWaitingSends = 50;
constexpr std::size_t maxWaitingPerPhone = 3;
// How long the send in progress may take to finish once the remote stops.
constexpr int defaultStopGraceMs = 8000;

// A number the sender may be given: 1 to 9 digits and hyphens, at least one
// digit, not starting with a hyphen (which a sender would read as an option).
bool isSendableNumber(std::string_view number);

// The history's outcome_code for an entry: "" for a send that went through or
// still waits, no_transmitter (the sender's exit 1), not_supported (2),
// no_sender (no runnable ./irsender), failed (anything else), not_sent,
// cancelled.
std::string outcomeCode(const std::string &state, const std::string &outcome);

struct WaitingSend {
    HistoryEntry send; // as the history has it
    std::string phone; // who asked
};

// What ask answers.
struct SendAsked {
    enum class Refusal : unsigned char { none, phoneFull, queueFull, stopping };
    long id;             // the send's id, when queued
    Refusal refusal;     // why it was not queued
    std::size_t waiting; // the phone's sends waiting now
};

class SendQueue {
  public:
    // stopGraceMs: how long the send in progress may take to finish at stop().
    explicit SendQueue(History &history, int stopGraceMs = defaultStopGraceMs);
    ~SendQueue();
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    // Queues the send for phone, unless that phone has maxWaitingPerPhone
    // waiting already, maxWaitingSends wait in all, or stop() was called.
    SendAsked ask(HistoryEntry send, const std::string &phone);
    // The waiting send with id leaves the queue and is recorded as
    // cancelled; false when no send with id is waiting (it may be running).
    bool cancel(long id);
    // The sends waiting, in the order they would run.
    std::vector<WaitingSend> waiting();
    // Starts no more sends and gives the one in progress the grace time to
    // finish (then it is ended, and failed); the ones still waiting are
    // recorded as not sent. Idempotent.
    void stop();

  private:
    void run();
    // The next send in turn; the queue is not empty. Under mutex_.
    WaitingSend takeNext();

    History &history_;
    const int stopGraceMs_; // the grace time at stop()
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::deque<WaitingSend>> byPhone_; // each phone's sends, oldest first
    std::deque<std::string> turns_;     // phones with sends waiting, next first
    std::size_t waitingCount_ = 0;      // sends in byPhone_
    bool stopping_ = false;             // stop() was called
    std::atomic<bool> cutShort_{false}; // the running send is to end
    std::thread worker_;
};

// The words the page shows for a state the finder has no message for.
inline constexpr char queuedWords[] = "待機中";
inline constexpr char sendingWords[] = "送信中";
inline constexpr char notSentWords[] = "送信されませんでした（リモコンが止まりました）";
inline constexpr char cancelledWords[] = "取り消されました";
inline constexpr char cutShortWords[] =
    "送信できませんでした（リモコンが止まるので送信プログラムを終わらせました）";

} // namespace remote
