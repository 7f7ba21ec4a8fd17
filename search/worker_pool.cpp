#include "search/worker_pool.h"

#include <algorithm>
#include <atomic>

namespace td {

// One call of run, on its caller's stack until every thread in it has left.
struct WorkerPool::Job {
    const std::function<void(int, int)> *work; // what each part is given to
    int parts;                                 // how many
    std::atomic<int> nextPart{0};              // the next part not yet taken
    int joined = 0; // threads that took part in it so far, each its hand (under the mutex)
    int inside = 0; // threads in it now (under the mutex)
    std::condition_variable left; // the last thread in it left with every part taken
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

bool WorkerPool::open(const Job &job) const {
    return job.joined < threads() && job.nextPart.load(std::memory_order_relaxed) < job.parts;
}

WorkerPool::Job *WorkerPool::oldestOpen() {
    for (Job *job : queue_)
        if (open(*job)) return job;
    return nullptr;
}

void WorkerPool::takeParts(std::unique_lock<std::mutex> &hold, Job &job) {
    const int hand = job.joined++;
    ++job.inside;
    hold.unlock();
    for (int part; (part = job.nextPart.fetch_add(1)) < job.parts;)
        (*job.work)(part, hand);
    hold.lock();
    // Every part is taken now: no one else need join it.
    const auto at = std::find(queue_.begin(), queue_.end(), &job);
    if (at != queue_.end()) queue_.erase(at);
    if (--job.inside == 0) job.left.notify_one();
}

void WorkerPool::run(int parts, const std::function<void(int part, int hand)> &work) {
    if (parts <= 0) return;
    Job job;
    job.work = &work;
    job.parts = parts;
    if (workers_.empty() || parts == 1) {
        for (int part = 0; part < parts; ++part)
            work(part, 0);
        return;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    queue_.push_back(&job);
    if (parts - 1 >= static_cast<int>(workers_.size()))
        ready_.notify_all();
    else
        for (int i = 1; i < parts; ++i)
            ready_.notify_one();
    // Until its own parts are all taken, the caller works on the oldest job
    // that has parts left, its own when that is the oldest.
    while (open(job))
        if (Job *oldest = oldestOpen()) takeParts(hold, *oldest);
    job.left.wait(hold, [&job] { return job.inside == 0; });
}

void WorkerPool::serve() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        Job *oldest = nullptr;
        ready_.wait(hold, [&] { return stopping_ || (oldest = oldestOpen()) != nullptr; });
        if (!oldest) return;
        takeParts(hold, *oldest);
    }
}

} // namespace td
