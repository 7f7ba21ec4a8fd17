// The sends asked for, run one at a time in the order asked, each through
// ./irsender as the finder runs it, under the lock the finder takes too.
#pragma once

#include "remote/history.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace remote {

constexpr std::size_t maxWaitingSends = 50;

class SendQueue {
  public:
    explicit SendQueue(History &history);
    ~SendQueue();
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    // Queues the send; its id, or queueFull when maxWaitingSends are waiting
    // already, or stopping once stop() was called.
    long ask(HistoryEntry send);
    static constexpr long queueFull = -1;
    static constexpr long stopping = -2;
    // Starts no more sends and finishes the one in progress; the ones still
    // waiting are recorded as not sent. Idempotent.
    void stop();

  private:
    void run();

    History &history_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<HistoryEntry> waiting_;
    bool stopping_ = false;
    std::thread worker_;
};

// The words the page shows for a state the finder has no message for.
inline constexpr char queuedWords[] = "待機中";
inline constexpr char sendingWords[] = "送信中";
inline constexpr char notSentWords[] = "送信されませんでした（リモコンが止まりました）";

} // namespace remote
