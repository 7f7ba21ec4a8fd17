// The room's search (search/room_search.h) over the bench's catalogue, held
// in one buffer as the remote holds it: on one thread, the one box's text
// (two kana) against one folded title search for the same text; on every
// core, one query, and 32 at once, against a memchr pass split over the same
// cores, the floor of any scan. The all-core cases and their baseline are timed by the wall
// clock (bench/ratios.py), and run on every CPU this process may use rather
// than the one the harness pins it to.
#include "bench/harness.h"
#include "search/room_search.h"
#include "search/worker_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sched.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

std::string_view benchCatalogueText(); // search_bench.cpp

namespace {

td::CatalogueView view() {
    const std::string_view text = benchCatalogueText();
    return {text.data(), text.size()}; // a std::string's zero byte follows it
}

const std::string oneKana = "\x82\xa0";         // あ
const std::string twoKana = "\x82\xb1\x82\xa2"; // こい
// Two kanji whose trail bytes are 5Ch, in an order the catalogue never has.
const std::string rareText = "\x94\x5C\x95\x5C\x8F\x5C";

td::RoomQuery boxQuery(const std::string &text) {
    td::RoomQuery q;
    q.anyText = td::boxTexts(text);
    q.machines = (1u << 1) | (1u << 2) | (1u << 0) | (1u << 5); // DAM, Joysound, X2000, GIGA
    q.rule = td::MatchRule::folded;
    q.limit = 50;
    return q;
}

// While it lives, the calling thread may run on every CPU the machine has;
// threads it starts then may too.
class EveryCpu {
  public:
    EveryCpu() {
        CPU_ZERO(&before_);
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t all;
        CPU_ZERO(&all);
        const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long k = 0; k < cpus && k < CPU_SETSIZE; ++k)
            CPU_SET(static_cast<int>(k), &all);
        sched_setaffinity(0, sizeof all, &all);
    }
    ~EveryCpu() { sched_setaffinity(0, sizeof before_, &before_); }
    EveryCpu(const EveryCpu &) = delete;
    EveryCpu &operator=(const EveryCpu &) = delete;

  private:
    cpu_set_t before_;
};

td::RoomSearch &oneThread() {
    static td::RoomSearch search(1);
    return search;
}

// The pool of every core, made on every CPU; the core count said once.
td::RoomSearch &allCores() {
    static td::RoomSearch search = [] {
        const EveryCpu every;
        return td::RoomSearch(td::coreCount());
    }();
    static const bool told = [] {
        std::fprintf(stderr, "room search: all-core cases on %d threads\n", search.threads());
        return true;
    }();
    (void)told;
    return search;
}

bool found(td::RoomSearch &search, const td::RoomQuery &q, bool wanted) {
    const td::RoomAnswer a = search.find(view(), q);
    return (a.total > 0) == wanted;
}

} // namespace

static void BM_RoomBoxTwoKana(benchmark::State &state) {
    const td::RoomQuery q = boxQuery(twoKana);
    for (auto _ : state)
        if (!found(oneThread(), q, true)) {
            state.SkipWithError("こい finds nothing");
            break;
        }
}
BENCHMARK(BM_RoomBoxTwoKana)->Setup(bench::emptyCaches);

static void BM_RoomFoldedTitle(benchmark::State &state) {
    td::RoomQuery q = boxQuery(twoKana);
    q.anyText.clear();
    q.criteria[0] = twoKana;
    for (auto _ : state)
        if (!found(oneThread(), q, true)) {
            state.SkipWithError("こい finds no title");
            break;
        }
}
BENCHMARK(BM_RoomFoldedTitle)->Setup(bench::emptyCaches);

static void BM_RoomAllCoresBoxTwoKana(benchmark::State &state) {
    td::RoomSearch &search = allCores();
    const EveryCpu every;
    const td::RoomQuery q = boxQuery(twoKana);
    for (auto _ : state)
        if (!found(search, q, true)) {
            state.SkipWithError("こい finds nothing");
            break;
        }
}
BENCHMARK(BM_RoomAllCoresBoxTwoKana)->Setup(bench::emptyCaches);

// The first key a guest types: the most lines of any query to rank.
static void BM_RoomAllCoresBoxOneKana(benchmark::State &state) {
    td::RoomSearch &search = allCores();
    const EveryCpu every;
    const td::RoomQuery q = boxQuery(oneKana);
    for (auto _ : state)
        if (!found(search, q, true)) {
            state.SkipWithError("あ finds nothing");
            break;
        }
}
BENCHMARK(BM_RoomAllCoresBoxOneKana)->Setup(bench::emptyCaches);

static void BM_RoomAllCoresBoxRare(benchmark::State &state) {
    td::RoomSearch &search = allCores();
    const EveryCpu every;
    const td::RoomQuery q = boxQuery(rareText);
    for (auto _ : state)
        if (!found(search, q, false)) {
            state.SkipWithError("the rare text is found");
            break;
        }
}
BENCHMARK(BM_RoomAllCoresBoxRare)->Setup(bench::emptyCaches);

// A crowded room: 32 guests' queries of two kana handed in at once, timed
// until the last is answered. Against one all-core memchr pass, 32 is what
// 32 passes over the memory would take.
static void BM_RoomAllCoresCrowdTwoKana(benchmark::State &state) {
    constexpr int guests = 32;
    td::RoomSearch &search = allCores();
    const EveryCpu every;
    const td::RoomQuery q = boxQuery(twoKana);
    for (auto _ : state) {
        std::atomic<int> wrong{0};
        std::vector<std::thread> each;
        for (int g = 0; g < guests; ++g)
            each.emplace_back([&] {
                if (!found(search, q, true)) ++wrong;
            });
        for (std::thread &t : each)
            t.join();
        if (wrong > 0) {
            state.SkipWithError("こい finds nothing");
            break;
        }
    }
}
BENCHMARK(BM_RoomAllCoresCrowdTwoKana)->Setup(bench::emptyCaches);

// memchr for a zero byte the text does not hold, in parts of a megabyte
// shared by the same number of threads.
static void BM_BaselineMemchrAllCores(benchmark::State &state) {
    static td::WorkerPool pool = [] {
        const EveryCpu every;
        return td::WorkerPool(td::coreCount());
    }();
    const EveryCpu every;
    const td::CatalogueView v = view();
    constexpr std::size_t part = std::size_t{1} << 20;
    const int parts = static_cast<int>((v.length + part - 1) / part);
    for (auto _ : state) {
        std::atomic<bool> zero{false};
        pool.run(parts, [&](int k, int) {
            const std::size_t from = static_cast<std::size_t>(k) * part;
            const std::size_t n = std::min(part, v.length - from);
            if (std::memchr(v.text + from, 0, n)) zero = true;
        });
        if (zero) {
            state.SkipWithError("the catalogue holds a zero byte");
            break;
        }
    }
}
BENCHMARK(BM_BaselineMemchrAllCores)->Setup(bench::emptyCaches);
