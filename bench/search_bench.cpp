// The search over a generated catalogue of 300,000 songs (about 39 MB),
// loaded by the real loader into the expanded-memory stand-in, against
// baselines over the same bytes held in one buffer: the project's block
// search and memmem for the rare criterion, memchr for a byte that is not
// there (reading the memory), and reading the file into memory, both memory
// already touched and memory fresh from the kernel.
#include "devtools/catalogue_gen.h"
#include "model/tables.h"
#include "platform/ems_driver.h"
#include "search/byte_search.h"
#include "search/scanner.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/fake_console.h"
#include "tests/support/tables.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t songs = 300000;
char benchDir[] = "/tmp/tunedeck-bench-XXXXXX";

struct Catalogue {
    std::string file;      // the whole file
    std::string_view text; // after the header: the bytes in the pages
    std::vector<std::string> lines;
    std::uint16_t handle = 0;
    std::int16_t lastPage = 0;
};

Catalogue &catalogue() {
    static Catalogue c = [] {
        Catalogue k;
        k.file = catgen::generateCatalogue({.seed = 1, .songs = songs});
        k.text = std::string_view(k.file).substr(td::catalogueHeaderSize);
        for (std::size_t at = 0, lf; (lf = k.text.find('\n', at)) != std::string::npos; at = lf + 1)
            k.lines.emplace_back(k.text.substr(at, lf - 1 - at));
        if (!::mkdtemp(benchDir)) std::abort();
        std::filesystem::current_path(benchDir);
        std::FILE *f = std::fopen(td::catalogueFileName, "wb");
        if (!f || std::fwrite(k.file.data(), 1, k.file.size(), f) != k.file.size()) std::abort();
        std::fclose(f);
        platform::emsReset(true, 16384, 16384);
        k.handle = td::loadCatalogue(k.lastPage);
        fakeconsole::reset();
        // The catalogue itself is gone by the time this runs; the name is not.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(benchDir, ignored);
        });
        return k;
    }();
    return c;
}

// Field k (0-based, quotes included) of line i: a piece of real text to search for.
std::string column(std::size_t line, int k) {
    const std::string &l = catalogue().lines[line];
    std::size_t at = 0;
    for (int i = 0; i < k; ++i)
        at = l.find("\",", at + 1) + 2;
    return l.substr(at, l.find("\",", at + 1) + 1 - at);
}

void prepare(std::initializer_list<std::pair<int, std::string>> criteria) {
    td::searchCriteria = {};
    td::machineTable = {};
    testsupport::choose({1, 2, 0, 5}); // DAM, Joysound, X2000, GIGA
    for (const auto &[number, text] : criteria)
        testsupport::setCriterion(number, text);
}

// Two kanji whose trail bytes are 5Ch, in an order the catalogue never has.
const std::string rareTitle = "\x94\x5C\x95\x5C\x8F\x5C";

void runSearch(benchmark::State &state, int expected, td::MatchRule rule = td::MatchRule::exact) {
    Catalogue &c = catalogue();
    int result = 0;
    for (auto _ : state) {
        result = td::searchCatalogue(c.handle, c.lastPage, rule);
        benchmark::DoNotOptimize(td::resultTable.resultCount);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
    state.counters["rows"] = td::resultTable.resultCount;
    if (result != expected) state.SkipWithError("unexpected search result");
}

void BM_SearchRareTitle(benchmark::State &state) {
    prepare({{1, rareTitle}});
    runSearch(state, 1);
}

void BM_SearchThreeCriteria(benchmark::State &state) {
    // Pieces of one song's title, artist and artist reading.
    const std::size_t song = 150001;
    const std::string title = column(song, 0), artist = column(song, 3), reading = column(song, 4);
    prepare({{1, title.substr(0, 5)},
             {4, artist.substr(1, 4)},
             {5, reading.substr(reading.size() - 5)}});
    runSearch(state, 1);
}

void BM_SearchNumber(benchmark::State &state) {
    // A song's DAM number: the tenth column.
    const std::string &l = catalogue().lines[200001];
    std::size_t at = 0;
    for (int i = 0; i < 8; ++i)
        at = l.find("\",", at + 1) + 2;
    at = l.find(',', at) + 1;
    prepare({{8, l.substr(at, l.find(',', at) - at)}});
    runSearch(state, 1);
}

// Full-width katakana as hiragana: ァ..ミ at 8340h..837Eh and ム..ン at
// 8380h..8393h are ぁ..み at 829Fh..82DDh and む..ん at 82DEh..82F1h.
std::string hiragana(const std::string &katakana) {
    std::string out;
    for (std::size_t i = 0; i + 1 < katakana.size(); i += 2) {
        const auto lead = static_cast<unsigned char>(katakana[i]);
        const auto trail = static_cast<unsigned char>(katakana[i + 1]);
        const bool kana = lead == 0x83 && trail >= 0x40 && trail <= 0x93;
        out += kana ? '\x82' : static_cast<char>(lead);
        out += kana ? static_cast<char>(trail + (trail < 0x80 ? 0x5F : 0x5E))
                    : static_cast<char>(trail);
    }
    return out;
}

// A piece of one song's title reading, typed in hiragana, under the folded
// rule: the lines holding its first characters in any form are folded.
void BM_SearchFoldedReading(benchmark::State &state) {
    const std::string reading = column(100001, 1);
    prepare({{2, hiragana(reading.substr(1, 8))}});
    runSearch(state, 1, td::MatchRule::folded);
}

void BM_SearchHitsLimit(benchmark::State &state) {
    prepare({{2, "\x83\x41"}}); // ア in the title reading
    runSearch(state, 0);
}

// The floor of a full scan: every page mapped for reading, its bytes not
// looked at (the map calls alone)...
void BM_FloorMapPages(benchmark::State &state) {
    Catalogue &c = catalogue();
    const unsigned char *frame = td::pageFrameAddress(td::getPageFrame());
    for (auto _ : state) {
        for (int k = 0; k <= c.lastPage; ++k) {
            const unsigned char *page =
                td::mapPageForReading(c.handle, static_cast<std::uint16_t>(k), frame);
            benchmark::DoNotOptimize(page);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

// ... and each whole page then searched once where it lies for the rare
// criterion, with no line found, carried or parsed.
void BM_FloorMapAndSearchPages(benchmark::State &state) {
    Catalogue &c = catalogue();
    const unsigned char *frame = td::pageFrameAddress(td::getPageFrame());
    for (auto _ : state) {
        for (int k = 0; k <= c.lastPage; ++k) {
            const char *page = reinterpret_cast<const char *>(
                td::mapPageForReading(c.handle, static_cast<std::uint16_t>(k), frame));
            const char *hit = td::findBytesOrZero(page, page + td::catalogueTextPage, rareTitle);
            benchmark::DoNotOptimize(hit);
            if (hit && *hit != 0) state.SkipWithError("the rare criterion occurs");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

void BM_Load(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        std::int16_t lastPage = 0;
        const std::uint16_t handle = td::loadCatalogue(lastPage);
        benchmark::DoNotOptimize(lastPage);
        state.PauseTiming();
        td::releasePages(handle);
        fakeconsole::reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.file.size()));
}

void BM_BaselineMemmem(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        const void *hit =
            ::memmem(c.text.data(), c.text.size(), rareTitle.data(), rareTitle.size());
        benchmark::DoNotOptimize(hit);
        if (hit) state.SkipWithError("the rare criterion occurs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

void BM_BaselineBlockSearch(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        const char *hit = td::findBytes(c.text.data(), c.text.data() + c.text.size(), rareTitle);
        benchmark::DoNotOptimize(hit);
        if (hit) state.SkipWithError("the rare criterion occurs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

void BM_BaselineMemchr(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        const void *hit = std::memchr(c.text.data(), 0, c.text.size());
        benchmark::DoNotOptimize(hit);
        if (hit) state.SkipWithError("the catalogue holds a zero byte");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

// Into one buffer, already touched by the iterations before: the goal's
// baseline, kinder than what the loader meets.
void BM_BaselineRead(benchmark::State &state) {
    Catalogue &c = catalogue();
    std::vector<char> buffer(c.file.size());
    for (auto _ : state) {
        const int fd = ::open(td::catalogueFileName, O_RDONLY);
        std::size_t got = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
        if (got != c.file.size()) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.file.size()));
}

// The same into memory the process has never touched, as the loader's pages
// are at every start-up: the kernel's fresh pages are paid for here too.
void BM_BaselineReadFresh(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        void *memory = ::mmap(nullptr, c.file.size(), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) std::abort();
        auto *buffer = static_cast<char *>(memory);
        const int fd = ::open(td::catalogueFileName, O_RDONLY);
        std::size_t got = 0;
        for (ssize_t n; (n = ::read(fd, buffer + got, c.file.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(buffer);
        state.PauseTiming();
        ::munmap(memory, c.file.size());
        state.ResumeTiming();
        if (got != c.file.size()) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.file.size()));
}

} // namespace

BENCHMARK(BM_BaselineBlockSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineMemchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineMemmem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReadFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchThreeCriteria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHitsLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFoldedReading)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorMapPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorMapAndSearchPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
