// Threads that share out the parts of a job: a caller hands in its parts and
// takes part in the work itself, and the idle workers join it. Any number of
// callers may run jobs at once; the first one handed in is served first, by
// the workers and by the later callers too, until its parts are all taken.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace td {

class WorkerPool {
  public:
    // threads at least 1: the caller and threads - 1 workers.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls work(part, hand) once for each part 0..parts-1 and returns when
    // all are done. hand (0..threads()-1) names the thread that does the
    // part; each hand is given its parts in increasing order, so it may
    // collect into its own place without a lock.
    void run(int parts, const std::function<void(int part, int hand)> &work);

  private:
    struct Job;
    // Whether a thread may still join job: parts are left and hands to give.
    bool open(const Job &job) const;
    Job *oldestOpen();
    // Joins job (the lock held on entry and on return) until its parts are taken.
    void takeParts(std::unique_lock<std::mutex> &hold, Job &job);
    void serve();

    std::vector<std::thread> workers_;
    std::mutex mutex_;              // guards queue_, stopping_ and each job's counts
    std::condition_variable ready_; // a job was handed in, or the pool stops
    std::deque<Job *> queue_;       // jobs with parts not yet taken, oldest first
    bool stopping_ = false;         // the workers end once the queue is empty
};

} // namespace td
