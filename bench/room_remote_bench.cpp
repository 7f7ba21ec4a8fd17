// The remote under load, on loopback: the one box's searches (a rare title,
// two and three kana, an artist) and a song number on a generated catalogue,
// answered in-process (the search, its parameters read and its JSON written:
// all the remote does but the HTTP) and over HTTP (keep-alive), by one
// client and by 32 at once,
// first scanned and then from the index; rates, their ratios and latency
// percentiles beside a memchr pass over the catalogue on every core, all
// from this one run. Every answer must be 200 with the in-process songs.
//   tunedeck_room_remote_bench [--songs N] [--seconds S (a query, each way)]
//                              [--query NAME (that one alone)] [--scan (no index)]
#include "bench/http_load.h"
#include "devtools/catalogue_gen.h"
#include "platform/ems_driver.h"
#include "platform/sjis_text.h"
#include "remote/events.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/http_message.h"
#include "remote/routes.h"
#include "remote/send_queue.h"
#include "remote/server.h"
#include "remote/song_search.h"
#include "search/parser.h"
#include "search/room_search.h"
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

// Percent-encoded UTF-8, for a query string.
std::string encoded(const std::string &text) {
    std::string out;
    char hex[4];
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Passes a second of memchr over the catalogue, split over every core.
double memchrRate(const td::CatalogueView &view, double seconds) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    long passes = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    std::atomic<std::size_t> seen{0};
    while (Clock::now() < end) {
        std::vector<std::thread> each;
        const std::size_t part = view.length / threads + 1;
        for (unsigned t = 0; t < threads; ++t)
            each.emplace_back([&, t] {
                const std::size_t from = std::min(view.length, t * part);
                const std::size_t n = std::min(part, view.length - from);
                if (std::memchr(view.text + from, '\x01', n) != nullptr) ++seen;
            });
        for (std::thread &t : each)
            t.join();
        ++passes;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    return static_cast<double>(passes) / took.count();
}

struct Query {
    const char *name;
    std::string path; // the request
};

} // namespace

int main(int argc, char **argv) {
    std::size_t songs = 300000;
    double seconds = 3;
    std::string only;      // the one query to run, or every one
    bool scanOnly = false; // the index left out
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scan") == 0) scanOnly = true;
        if (i + 1 >= argc) break;
        if (std::strcmp(argv[i], "--songs") == 0) songs = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::strtod(argv[i + 1], nullptr);
        if (std::strcmp(argv[i], "--query") == 0) only = argv[i + 1];
    }
    char folder[] = "/tmp/td-remote-bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    std::filesystem::current_path(folder);
    std::ofstream("tunedeck.csv", std::ios::binary)
        << catgen::generateCatalogue({.seed = 1, .songs = songs});
    std::string why;
    const std::shared_ptr<const td::CatalogueImage> image =
        td::loadCatalogueImage(td::catalogueFileName, why);
    if (!image) return 1;
    const std::vector<int> machines = {1, 2, 0, 5};
    const std::string machineList = "&machines=DAM,Joysound,X2000,GIGA";

    // The texts: the title and artist of a song in the middle, common kana.
    const td::CatalogueView view = image->view();
    const char *middle =
        static_cast<const char *>(std::memchr(view.text + view.length / 2, '\n', view.length / 2));
    if (middle == nullptr) return 1;
    char kept[td::lineKept + 1];
    td::readSongLine(view, static_cast<std::size_t>(middle + 1 - view.text), kept);
    td::CatalogueLine line;
    td::parseCatalogueLine(kept, line);
    auto textOf = [](const char *column) {
        std::string t(column, ::strnlen(column, td::textColumnKept + 1));
        if (!t.empty() && t.front() == '"') t.erase(0, 1);
        if (!t.empty() && t.back() == '"') t.pop_back();
        char out[256];
        return std::string(out, platform::sjisToUtf8(t.data(), t.size(), out, sizeof out));
    };
    remote::SongSearch scanning([image] { return image; }, 0, 0, false);
    remote::SongQuery probeQuery;
    probeQuery.anyText = textOf(line.title);
    probeQuery.machines = machines;
    const remote::SongsFound probe = scanning.find(probeQuery);
    if (probe.songs.empty() || probe.songs[0].numbers.empty()) {
        std::fprintf(stderr, "remote bench: the middle song is not found\n");
        return 1;
    }
    const remote::FoundSong &rare = probe.songs[0];
    std::vector<Query> queries;
    auto box = [&](const char *name, const std::string &text) {
        queries.push_back({name, "/api/search?q=" + encoded(text) + machineList});
    };
    box("rare title", rare.title);
    box("2 kana", "こい");
    box("3 kana", "こいの");
    box("an artist", rare.artist);
    queries.push_back({"a number", "/api/search?number=" + rare.numbers[0].second + machineList});

    const double floorRate = memchrRate(image->view(), 1.0);
    std::printf(
        "remote search, %zu songs, %u cores; a memchr pass over the catalogue on every core: "
        "%.1f a second\n",
        songs, std::thread::hardware_concurrency(), floorRate);
    long failures = 0;
    for (const bool indexing : {false, true}) {
        if (indexing && scanOnly) break;
        remote::SongSearch search([image] { return image; }, 0, 0x27, indexing);
        if (indexing) search.waitForIndex();
        remote::History history;
        remote::Favourites favourites;
        if (!history.open(why) || !favourites.open(why)) return 1;
        remote::SendQueue sends(history);
        remote::Events events;
        history.tell(&events);
        const std::string key = "00112233445566778899aabbccddeeff";
        const remote::RemoteParts parts{search, history,  favourites, sends,
                                        events, machines, key,        ""};
        remote::RemoteServer server(parts);
        remote::Routes routes(parts);
        if (!server.bind("127.0.0.1", 0, why)) {
            std::fprintf(stderr, "remote bench: cannot listen: %s\n", why.c_str());
            return 1;
        }
        std::thread serving([&server] { server.serve(); });
        if (!indexing) {
            // What a request costs with next to nothing to answer: the
            // client's and the transport's share of every rate below.
            const std::string machinesList = firstAnswer(server.port(), "/api/machines", key);
            const HttpRun bare =
                overHttp(server.port(), "/api/machines", key, machinesList, 1, seconds / 3);
            failures += bare.failures;
            std::printf("GET /api/machines (next to nothing to answer) by 1 client: %.1f a second, "
                        "p50 %.3f ms\n",
                        bare.rate, percentile(bare.latencies, 0.5));
        }
        std::printf("%s:\n  %-10s %12s %12s %6s %12s %6s %9s %9s\n",
                    indexing ? "from the index" : "scanned", "query", "in-process/s", "1 client/s",
                    "ratio", "32 clients/s", "floor", "p50 ms", "p99 ms");
        for (const Query &q : queries) {
            if (!only.empty() && only != q.name) continue;
            const std::string expected = firstAnswer(server.port(), q.path, key);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (expected.empty()) {
                std::fprintf(stderr, "remote bench: %s is not answered\n", q.path.c_str());
                return 1;
            }
            // The request as the server hands it to its routes.
            remote::HttpRequest request;
            request.method = "GET";
            const std::size_t question = q.path.find('?');
            request.path = q.path.substr(0, question);
            request.query = q.path.substr(question + 1);
            remote::parseQuery(request.query, request.params);
            request.headers = {{"x-tunedeck-key", key}};
            request.clientAddress = "127.0.0.1";
            // Rounds of the three in turn, so that a change in the machine's
            // load falls on all of them; ratios are each round's, their median shown.
            constexpr int rounds = 3;
            const double slice = seconds / (3 * rounds);
            std::vector<double> httpRatios, floorRatios;
            double inRate = 0, oneRate = 0, manyRate = 0;
            std::vector<double> latencies;
            for (int r = 0; r < rounds; ++r) {
                long count = 0;
                const auto end = Clock::now() + std::chrono::duration<double>(slice);
                while (Clock::now() < end) {
                    if (routes.answer(request).body != expected) ++failures;
                    ++count;
                }
                const double in = static_cast<double>(count) / slice;
                const HttpRun o = overHttp(server.port(), q.path, key, expected, 1, slice);
                const HttpRun m = overHttp(server.port(), q.path, key, expected, 32, slice);
                httpRatios.push_back(o.rate / in);
                floorRatios.push_back(m.rate / floorRate);
                inRate += in / rounds;
                oneRate += o.rate / rounds;
                manyRate += m.rate / rounds;
                failures += o.failures + m.failures;
                latencies.insert(latencies.end(), m.latencies.begin(), m.latencies.end());
            }
            for (std::vector<double> *v : {&httpRatios, &floorRatios, &latencies})
                std::sort(v->begin(), v->end());
            std::printf("  %-10s %12.1f %12.1f %6.2f %12.1f %6.2f %9.3f %9.3f\n", q.name, inRate,
                        oneRate, percentile(httpRatios, 0.5), manyRate,
                        percentile(floorRatios, 0.5), percentile(latencies, 0.50),
                        percentile(latencies, 0.99));
        }
        std::printf("  (ratio: 1 client over in-process; floor: 32 clients over the memchr passes; "
                    "p50, p99: the 32 clients')\n");
        server.stop();
        serving.join();
        sends.stop();
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    if (failures != 0)
        std::printf("  %ld answers were not 200 with the songs expected\n", failures);
    return failures == 0 ? 0 : 1;
}
