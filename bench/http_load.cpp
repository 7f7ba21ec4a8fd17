/*
 * Loads one HTTP path with several clients at once and sums up how fast and how correctly they
 * were answered. Each client is a thread with its own connection and its own list of times, so the
 * threads share only the atomic failure counter and inputs they just read. The lists are joined
 * and sorted once the threads have ended, which is the order percentile needs.
 */
#include "bench/http_load.h"

#include "tests/support/http_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

// p times the size, cut to a whole number, is the index: of 10 values, 0.5 gives index 5, and 1
// gives 10, which is held to the last, 9.
double percentile(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

std::string firstAnswer(int port, const std::string &path, const std::string &key) {
    testsupport::http::Client client("127.0.0.1", port);
    for (int i = 0; i < 500; ++i) {
        if (auto r = client.get(path, {{"X-Tunedeck-Key", key}}); r && r->status == 200)
            return r->body;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

HttpRun overHttp(int port, const std::string &path, const std::string &key,
                 const std::string &expected, int clients, double seconds) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> each(static_cast<std::size_t>(clients));
    std::atomic<long> failures{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            testsupport::http::Client client("127.0.0.1", port);
            const testsupport::http::Headers headers = {{"X-Tunedeck-Key", key}};
            while (Clock::now() < end) {
                const auto start = Clock::now();
                auto r = client.get(path, headers);
                const std::chrono::duration<double, std::milli> took = Clock::now() - start;
                if (!r || r->status != 200 || r->body != expected) {
                    // The counter's old value is 0 for one thread alone, so a single message is
                    // printed even when several clients fail together.
                    if (failures++ == 0)
                        std::fprintf(stderr, "remote bench: %s answered %d: %.200s\n", path.c_str(),
                                     r ? r->status : -1, r ? r->body.c_str() : "(nothing)");
                }
                // The time of a wrong answer is kept too.
                each[static_cast<std::size_t>(c)].push_back(took.count());
            }
        });
    for (std::thread &t : threads)
        t.join();
    HttpRun run{0, {}, failures};
    for (const auto &e : each)
        run.latencies.insert(run.latencies.end(), e.begin(), e.end());
    std::sort(run.latencies.begin(), run.latencies.end());
    run.rate = static_cast<double>(run.latencies.size()) / seconds;
    return run;
}

} // namespace bench
