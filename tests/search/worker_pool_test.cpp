// The pool's promise to its callers, with many jobs handed in at once: every
// part done once, by a hand below threads(), each hand's parts in increasing
// order. Later callers work on older jobs while they wait, so a hand given
// past the pool's threads would be a place a search never made for it.
#include "search/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<int> timesDone;           // by part
    std::vector<std::vector<int>> byHand; // each hand's parts in the order done
    bool handOutside = false;             // a hand at or past threads()
};

TEST(WorkerPool, ManyCallersEachPartOnceByAHandOfItsOwn) {
    const struct {
        int threads, callers, parts;
    } cases[] = {{1, 3, 5}, {2, 6, 1}, {3, 8, 7}, {4, 12, 40}, {8, 3, 2}};
    for (const auto &c : cases) {
        td::WorkerPool pool(c.threads);
        std::vector<std::thread> callers;
        std::atomic<int> wrong{0};
        for (int k = 0; k < c.callers; ++k)
            callers.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    Seen seen;
                    seen.timesDone.assign(static_cast<std::size_t>(c.parts), 0);
                    seen.byHand.resize(static_cast<std::size_t>(pool.threads()));
                    pool.run(c.parts, [&](int part, int hand) {
                        const std::lock_guard<std::mutex> hold(seen.mutex);
                        ++seen.timesDone[static_cast<std::size_t>(part)];
                        if (hand < 0 || hand >= pool.threads()) {
                            seen.handOutside = true;
                            return;
                        }
                        seen.byHand[static_cast<std::size_t>(hand)].push_back(part);
                    });
                    bool right = !seen.handOutside &&
                                 seen.timesDone == std::vector<int>(seen.timesDone.size(), 1);
                    for (const std::vector<int> &parts : seen.byHand)
                        for (std::size_t i = 1; i < parts.size(); ++i)
                            right = right && parts[i - 1] < parts[i];
                    if (!right) ++wrong;
                }
            });
        for (std::thread &t : callers)
            t.join();
        EXPECT_EQ(wrong.load(), 0)
            << c.threads << " threads, " << c.callers << " callers, " << c.parts << " parts";
    }
}

} // namespace
