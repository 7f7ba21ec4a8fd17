#include "search/worker_pool.h"

#include <algorithm>
#include <atomic>

namespace td {

// One call of run, on its caller's stack until every helper has left it.
struct WorkerPool::Job {
    const std::function<void(int, int)> *work; // what each part is given to
    int parts;                                 // how many
    std::atomic<int> nextPart{0};              // the next part not yet taken
    std::atomic<int> nextHand{0};              // the next hand number to give out
    int helpers = 0;                           // workers in it now (under the pool's mutex)
    std::condition_variable left;              // the last helper left it
};

WorkerPool::WorkerPool(int threads) {
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void WorkerPool::takeParts(Job &job) {
    const int hand = job.nextHand.fetch_add(1);
    for (int part; (part = job.nextPart.fetch_add(1)) < job.parts;)
        (*job.work)(part, hand);
}

void WorkerPool::unlist(Job &job) {
    const auto at = std::find(queue_.begin(), queue_.end(), &job);
    if (at != queue_.end()) queue_.erase(at);
}

void WorkerPool::run(int parts, const std::function<void(int part, int hand)> &work) {
    if (parts <= 0) return;
    Job job;
    job.work = &work;
    job.parts = parts;
    if (workers_.empty() || parts == 1) {
        takeParts(job);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(&job);
    }
    if (parts - 1 >= static_cast<int>(workers_.size()))
        ready_.notify_all();
    else
        for (int i = 1; i < parts; ++i)
            ready_.notify_one();
    takeParts(job);
    std::unique_lock<std::mutex> hold(mutex_);
    unlist(job);
    job.left.wait(hold, [&job] { return job.helpers == 0; });
}

void WorkerPool::serve() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        ready_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Job &job = *queue_.front();
        ++job.helpers;
        hold.unlock();
        takeParts(job);
        hold.lock();
        // Every part is taken now: no one else need join it.
        unlist(job);
        if (--job.helpers == 0) job.left.notify_one();
    }
}

} // namespace td
