// The remote under load, on loopback: the same rare-title search on a
// generated catalogue, in-process and over HTTP (keep-alive), by one client
// and by 32 at once, and by 32 while the catalogue is loaded again and again;
// rates, their ratios and latency percentiles, all from this one run. Every
// answer must be 200 with the in-process rows.
//   tunedeck_remote_bench [--songs N] [--seconds S]
#include "bench/http_load.h"
#include "devtools/catalogue_gen.h"
#include "platform/ems_driver.h"
#include "remote/catalogue_holder.h"
#include "remote/events.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/send_queue.h"
#include "remote/server.h"
#include "remote/song_search.h"
#include "store/catalogue_image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::firstAnswer;
using bench::HttpRun;
using bench::overHttp;
using bench::percentile;

} // namespace

// Sets up a catalogue, the search and a server in a fresh folder, measures the four loads in
// rounds, then shuts down and prints. The exit status is 0 only when every answer was as expected
// and both loads without reloading got answers; the wanted ratios are printed but do not affect
// it.
int main(int argc, char **argv) {
    std::size_t songs = 300000;
    double seconds = 10;
    // Each option is followed by its value as a separate argument, so the loop moves by two, and a
    // last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--songs") == 0) songs = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::strtod(argv[i + 1], nullptr);
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/td-remote-bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    std::filesystem::current_path(folder);
    // The unnamed stream is closed at the end of this statement, so the whole file is written
    // before load reads it. The relative name lands in the new folder because that is now the
    // working directory.
    std::ofstream("tunedeck.csv", std::ios::binary)
        << catgen::generateCatalogue({.seed = 1, .songs = songs});
    std::string why;
    remote::CatalogueHolder catalogue(std::string(folder) + "/" + td::catalogueFileName);
    if (!catalogue.load(why)) return 1;

    // A title rare in the generated catalogue (as the search bench's), on four machines.
    remote::SongSearch search([&catalogue] { return catalogue.current(); });
    // The hook is in place before the watching starts, so that no reload begins without it.
    catalogue.beforeServing([&search](const auto &next) { search.prepare(next); });
    catalogue.startWatching();
    remote::SongQuery query;
    query.criteria[0] = "能表十";
    query.machines = {1, 2, 0, 5};
    query.limit = 100;
    // The same search as query, with the title percent-encoded: %E8%83%BD is the three UTF-8 bytes
    // of 能. The two must be changed together, or the ratio would compare different work.
    const std::string path =
        "/api/search?title=%E8%83%BD%E8%A1%A8%E5%8D%81&machines=DAM,Joysound,X2000,GIGA";

    // Calls the search directly on this one thread, with no HTTP between, which gives the base for
    // the ratio of the single client.
    const auto inProcessRate = [&](double forSeconds) {
        long count = 0;
        const auto end = Clock::now() + std::chrono::duration<double>(forSeconds);
        while (Clock::now() < end) {
            search.find(query);
            ++count;
        }
        return static_cast<double>(count) / forSeconds;
    };
    const std::size_t rows = search.find(query).songs.size();

    remote::History history;
    remote::Favourites favourites;
    if (!history.open(why) || !favourites.open(why)) return 1;
    remote::SendQueue sends(history);
    remote::Events events;
    history.tell(&events);
    const std::string key = "00112233445566778899aabbccddeeff";
    remote::RemoteServer server(
        {search, history, favourites, sends, events, {1, 2, 0, 5}, key, ""});
    // Port 0 lets the system pick a free one, which server.port() then tells the clients.
    if (!server.bind("127.0.0.1", 0)) return 1;
    std::thread serving([&server] { server.serve(); });
    // This first body is the one that all later answers must match byte for byte.
    const std::string expected = firstAnswer(server.port(), path, key);
    // The connection of firstAnswer counts towards the 32 an address may hold; the pause leaves
    // the server time to drop it before the clients come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (expected.empty()) return 1;

    // 32 clients while the catalogue is read again, one load after another:
    // the loads that took over are counted.
    long reloads = 0;
    // Runs the load of 32 clients beside a thread that keeps reloading. reloads needs no atomic:
    // only that thread writes it, and it is joined before the next one starts and before the
    // figure is printed.
    const auto whileReloading = [&](double forSeconds) {
        std::atomic<bool> done{false};
        std::thread reloader([&] {
            while (!done) {
                // The counter is read before the load is asked for, so that one finishing at once
                // is still seen as a change.
                const std::uint64_t before = catalogue.reloads();
                catalogue.reloadNow();
                // Waiting for the counter to move keeps a single load under way at a time; done
                // also ends the wait, so that the join below is not held up by it.
                while (!done && catalogue.reloads() == before)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (catalogue.reloads() != before) ++reloads;
            }
        });
        HttpRun run = overHttp(server.port(), path, key, expected, 32, forSeconds);
        done = true;
        reloader.join();
        return run;
    };

    // Rounds of the four in turn, so that a change in the machine's load
    // falls on all of them; the ratios are each round's, their median shown.
    constexpr int rounds = 5;
    // Each of the four loads gets this long in every round: 10 seconds give 2 s a slice, and about
    // 40 s of measuring in all.
    const double slice = seconds / rounds;
    std::vector<double> httpRatios, clientsRatios, reloadP99Ratios;
    double inRate = 0;
    HttpRun one{0, {}, 0}, many{0, {}, 0}, reloading{0, {}, 0};
    for (int r = 0; r < rounds; ++r) {
        const double in = inProcessRate(slice);
        HttpRun o = overHttp(server.port(), path, key, expected, 1, slice);
        HttpRun m = overHttp(server.port(), path, key, expected, 32, slice);
        HttpRun l = whileReloading(slice);
        httpRatios.push_back(o.rate / in);
        clientsRatios.push_back(m.rate / o.rate);
        // Both runs use 32 clients in the same round, so the quotient shows what the reloading
        // adds to the slowest answers.
        reloadP99Ratios.push_back(percentile(l.latencies, 0.99) / percentile(m.latencies, 0.99));
        // Adding a fifth of each round's rate gives the mean, while failures are summed and
        // latencies pooled over the rounds.
        reloading.rate += l.rate / rounds;
        reloading.failures += l.failures;
        reloading.latencies.insert(reloading.latencies.end(), l.latencies.begin(),
                                   l.latencies.end());
        inRate += in / rounds;
        one.rate += o.rate / rounds;
        many.rate += m.rate / rounds;
        one.failures += o.failures;
        many.failures += m.failures;
        one.latencies.insert(one.latencies.end(), o.latencies.begin(), o.latencies.end());
        many.latencies.insert(many.latencies.end(), m.latencies.begin(), m.latencies.end());
    }
    // percentile reads by position and needs sorted values; the pooled latencies are sorted slices
    // laid end to end, not sorted as a whole.
    for (std::vector<double> *v : {&httpRatios, &clientsRatios, &reloadP99Ratios, &one.latencies,
                                   &many.latencies, &reloading.latencies})
        std::sort(v->begin(), v->end());
    catalogue.stop();
    // The join waits for serve to return, so the server is told to stop first.
    server.stop();
    serving.join();
    sends.stop();
    // The process leaves the folder before it is deleted, so that its working directory still
    // exists.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);

    std::printf("remote search, %zu songs, %zu rows, %d rounds of %.1f s each (ratios: median of "
                "the rounds):\n",
                songs, rows, rounds, slice);
    std::printf("  in-process            %9.1f searches/s\n", inRate);
    // Of the five ratios, 0.5 picks index 2, the third in order, which is their median.
    std::printf("  HTTP, 1 client        %9.1f searches/s  %.2f of in-process (want >= 0.70)  p50 "
                "%.2f ms  p99 %.2f ms\n",
                one.rate, percentile(httpRatios, 0.5), percentile(one.latencies, 0.50),
                percentile(one.latencies, 0.99));
    std::printf("  HTTP, 32 clients      %9.1f searches/s  %.2f of 1 client   (want >= 0.80)  p50 "
                "%.2f ms  p99 %.2f ms\n",
                many.rate, percentile(clientsRatios, 0.5), percentile(many.latencies, 0.50),
                percentile(many.latencies, 0.99));
    std::printf(
        "  HTTP, 32, reloading   %9.1f searches/s  p99 %.2f of without  (want <= 2.00)  p50 "
        "%.2f ms  p99 %.2f ms  (%ld loads; answers not as expected: %ld, %ld without loads)\n",
        reloading.rate, percentile(reloadP99Ratios, 0.5), percentile(reloading.latencies, 0.50),
        percentile(reloading.latencies, 0.99), reloads, reloading.failures, many.failures);
    const long failures = one.failures + many.failures + reloading.failures;
    if (failures != 0) std::printf("  %ld answers were not 200 with the rows expected\n", failures);
    // A load without a single latency counts as failed, since nothing was checked.
    return failures == 0 && one.latencies.size() > 0 && many.latencies.size() > 0 ? 0 : 1;
}
