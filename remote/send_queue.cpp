/*
 * Runs the requested sends one after another on a worker thread and records their progress in the
 * history. ask() enters a send in the history and in waiting_; run() takes it from there, starts
 * the sender program and writes the outcome back under the same id. mutex_ guards waiting_ and
 * stopping_ but is not held while the sender runs, so ask() does not wait for a send to finish.
 */
#include "remote/send_queue.h"

#include "machines/send_history.h"
#include "machines/sender.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/sjis_text.h"

#include <cstring>
#include <string>

namespace remote {

namespace {

// The finder's words for the sender's status, in UTF-8.
std::string outcomeWords(int status, bool &failed) {
    const char *message = td::senderMessage(status, failed);
    if (message != nullptr) {
        char out[256];
        return {out, platform::sjisToUtf8(message, std::strlen(message), out, sizeof out)};
    }
    if (!failed) return td::sentWords;
    // Above 0xFF the low byte is the signal: 0x109 is reported as signal 9.
    if (status > 0xFF)
        return "送信できませんでした（送信プログラムがシグナル " + std::to_string(status & 0xFF) +
               " で終わりました）";
    return "送信できませんでした（送信プログラムの終了コード " + std::to_string(status) + "）";
}

} // namespace

// worker_ is declared last in the class, so the mutex, queue and flag exist before run() uses
// them.
SendQueue::SendQueue(History &history) : history_(history), worker_([this] { run(); }) {}

SendQueue::~SendQueue() {
    stop();
}

long SendQueue::ask(HistoryEntry send) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return stopping;
    if (waiting_.size() >= maxWaitingSends) return queueFull;
    send.state = "queued";
    send.outcome = queuedWords;
    // Entered in the history under mutex_, so both lists keep the same order and the worker never
    // sees a send without its id.
    send.id = history_.add(send);
    waiting_.push_back(send);
    wake_.notify_one();
    return send.id;
}

void SendQueue::stop() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    // Joined without the lock, which run() needs in order to see stopping_ and return.
    if (worker_.joinable()) worker_.join();
    std::deque<HistoryEntry> left;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        left.swap(waiting_);
    }
    for (const HistoryEntry &send : left)
        history_.update(send.id, td::historyNotSent, notSentWords);
}

void SendQueue::run() {
    for (;;) {
        HistoryEntry send;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
            // Tested before the queue is, so sends still waiting are left for stop() to record.
            if (stopping_) return;
            send = waiting_.front();
            waiting_.pop_front();
        }
        history_.update(send.id, "sending", sendingWords);
        const char letter[2] = {send.letter, 0};
        const char *arguments[2] = {letter, send.number.c_str()};
        // Held for one send only, so the finder can get its turn between two of them.
        const int lock = platform::lockFile(td::senderName);
        const int status = platform::runProgramApart(td::senderName, arguments, 2);
        platform::unlockFile(lock);
        bool failed = false;
        const std::string words = outcomeWords(status, failed);
        history_.update(send.id, failed ? td::historyFailed : td::historySent, words);
    }
}

} // namespace remote
