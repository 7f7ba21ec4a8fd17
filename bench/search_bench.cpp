// The search over a generated catalogue (--songs=N, 300,000 by default,
// about 39 MB), loaded by the real loader into the expanded-memory stand-in,
// against baselines over the same bytes held in one buffer: the project's
// block search and memmem for the rare criterion, memchr for a byte that is
// not there (reading the memory), and reading the file into memory, both
// memory already touched and memory fresh from the kernel.
#include "bench/harness.h"
#include "devtools/catalogue_gen.h"
#include "model/tables.h"
#include "platform/ems_driver.h"
#include "search/byte_search.h"
#include "search/scanner.h"
#include "store/catalogue_image.h"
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

char benchDir[] = "/tmp/tunedeck-bench-XXXXXX";

struct Catalogue {
    std::size_t songs = 0;
    std::string file;      // the whole file
    std::string_view text; // after the header: the bytes in the pages
    std::uint16_t handle = 0;
    std::int16_t lastPage = 0;
};

Catalogue &catalogue() {
    static Catalogue c = [] {
        Catalogue k;
        k.songs = bench::option("songs", std::size_t{300000});
        k.file = catgen::generateCatalogue({.seed = 1, .songs = k.songs});
        k.text = std::string_view(k.file).substr(td::catalogueHeaderSize);
        if (!::mkdtemp(benchDir)) std::abort();
        std::filesystem::current_path(benchDir);
        std::FILE *f = std::fopen(td::catalogueFileName, "wb");
        if (!f || std::fwrite(k.file.data(), 1, k.file.size(), f) != k.file.size()) std::abort();
        std::fclose(f);
        // Room for two of the largest catalogues: the one searched, and the load's.
        platform::emsReset(true, 65535, 65535);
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

// Line i without its CR LF.
std::string line(std::size_t i) {
    const std::string_view text = catalogue().text;
    std::size_t at = 0;
    for (std::size_t k = 0; k < i; ++k)
        at = text.find('\n', at) + 1;
    return std::string(text.substr(at, text.find('\n', at) - 1 - at));
}

// A song's DAM number (the tenth column), or empty.
std::string damNumber(const std::string &l) {
    std::size_t at = 0;
    for (int f = 0; f < 8; ++f)
        at = l.find("\",", at + 1) + 2;
    at = l.find(',', at) + 1;
    return l.substr(at, l.find(',', at) - at);
}

// The first song with a DAM number from this fraction of the catalogue on,
// about the same place at any size.
std::size_t songAt(double fraction) {
    std::size_t i = static_cast<std::size_t>(static_cast<double>(catalogue().songs) * fraction) + 1;
    while (damNumber(line(i)).empty())
        ++i;
    return i;
}

// Field k (0-based, quotes included) of line i: a piece of real text to search for.
std::string column(std::size_t i, int k) {
    const std::string l = line(i);
    std::size_t at = 0;
    for (int f = 0; f < k; ++f)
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

// One search, which must give the expected result and at least one row
// when it has a song to find.
bool searchGives(int expected, bool rows, td::MatchRule rule = td::MatchRule::exact) {
    Catalogue &c = catalogue();
    return td::searchCatalogue(c.handle, c.lastPage, rule) == expected &&
           (!rows || td::resultTable.resultCount != 0);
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

// The whole file read into memory; true when all of it came.
bool readWhole(char *buffer, std::size_t size) {
    const int fd = ::open(td::catalogueFileName, O_RDONLY);
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buffer + got, size - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(fd);
    return got == size;
}

} // namespace

// The block width a case runs at: the widest the processor has, or one held
// narrower for the case's run (a processor without it runs its widest).
class Width {
  public:
    explicit Width(td::BlockWidth width) : before(td::blocksInUse()) { td::useBlocksUpTo(width); }
    ~Width() { td::useBlocksUpTo(before); }
    Width(const Width &) = delete;
    Width &operator=(const Width &) = delete;

  private:
    td::BlockWidth before;
};

// The widest blocks, which a processor without them holds to its own.
constexpr td::BlockWidth widest = td::BlockWidth::avx512;

static void BM_SearchRareTitle(benchmark::State &state, td::BlockWidth width) {
    const Width held(width);
    for (auto _ : state) {
        prepare({{1, rareTitle}});
        if (!searchGives(1, false)) {
            state.SkipWithError("unexpected search result");
            break;
        }
    }
}
static void BM_SearchRareTitle(benchmark::State &state) {
    BM_SearchRareTitle(state, widest);
}
BENCHMARK(BM_SearchRareTitle)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchRareTitle, avx2, td::BlockWidth::avx2)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchRareTitle, sse2, td::BlockWidth::sse2)->Setup(bench::emptyCaches);

static void BM_SearchThreeCriteria(benchmark::State &state) {
    // Pieces of one song's title, artist and artist reading.
    static const std::size_t song = songAt(0.5);
    static const std::string title = column(song, 0), artist = column(song, 3),
                             reading = column(song, 4);
    for (auto _ : state) {
        prepare({{1, title.substr(0, 5)},
                 {4, artist.substr(1, 4)},
                 {5, reading.substr(reading.size() - 5)}});
        if (!searchGives(1, true)) {
            state.SkipWithError("the song is not found");
            break;
        }
    }
}
BENCHMARK(BM_SearchThreeCriteria)->Setup(bench::emptyCaches);

static const std::string &numberSought() {
    static const std::string number = damNumber(line(songAt(2.0 / 3)));
    return number;
}

static void BM_SearchNumber(benchmark::State &state, td::BlockWidth width) {
    const Width held(width);
    for (auto _ : state) {
        prepare({{8, numberSought()}});
        if (!searchGives(1, true)) {
            state.SkipWithError("the song is not found");
            break;
        }
    }
}
static void BM_SearchNumber(benchmark::State &state) {
    BM_SearchNumber(state, widest);
}
BENCHMARK(BM_SearchNumber)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchNumber, avx2, td::BlockWidth::avx2)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchNumber, sse2, td::BlockWidth::sse2)->Setup(bench::emptyCaches);

// The same number typed without its hyphen, under the folded rule, where
// hyphens may stand anywhere in the numbers it is compared with.
static void BM_SearchFoldedNumber(benchmark::State &state, td::BlockWidth width) {
    const Width held(width);
    std::string digits = numberSought();
    std::erase(digits, '-');
    for (auto _ : state) {
        prepare({{8, digits}});
        if (!searchGives(1, true, td::MatchRule::folded)) {
            state.SkipWithError("the song is not found");
            break;
        }
    }
}
static void BM_SearchFoldedNumber(benchmark::State &state) {
    BM_SearchFoldedNumber(state, widest);
}
BENCHMARK(BM_SearchFoldedNumber)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchFoldedNumber, avx2, td::BlockWidth::avx2)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchFoldedNumber, sse2, td::BlockWidth::sse2)->Setup(bench::emptyCaches);

// A piece of one song's title reading, typed in hiragana, under the folded
// rule: the lines holding its first characters in any form are folded.
static void BM_SearchFoldedReading(benchmark::State &state, td::BlockWidth width) {
    static const std::string reading = column(songAt(1.0 / 3), 1);
    const Width held(width);
    for (auto _ : state) {
        prepare({{2, hiragana(reading.substr(1, 8))}});
        if (!searchGives(1, true, td::MatchRule::folded)) {
            state.SkipWithError("the song is not found");
            break;
        }
    }
}
static void BM_SearchFoldedReading(benchmark::State &state) {
    BM_SearchFoldedReading(state, widest);
}
BENCHMARK(BM_SearchFoldedReading)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchFoldedReading, avx2, td::BlockWidth::avx2)->Setup(bench::emptyCaches);
BENCHMARK_CAPTURE(BM_SearchFoldedReading, sse2, td::BlockWidth::sse2)->Setup(bench::emptyCaches);

static void BM_SearchHitsLimit(benchmark::State &state) {
    for (auto _ : state) {
        prepare({{2, "\x83\x41"}}); // ア in the title reading
        if (!searchGives(0, false)) {
            state.SkipWithError("unexpected search result");
            break;
        }
    }
}
BENCHMARK(BM_SearchHitsLimit)->Setup(bench::emptyCaches);

// The floor of a full scan: every page mapped for reading, its bytes not
// looked at (the map calls alone)...
static void BM_FloorMapPages(benchmark::State &state) {
    Catalogue &c = catalogue();
    const unsigned char *frame = td::pageFrameAddress(td::getPageFrame());
    for (auto _ : state) {
        bool mapped = true;
        for (int k = 0; k <= c.lastPage; ++k)
            mapped &=
                td::mapPageForReading(c.handle, static_cast<std::uint16_t>(k), frame) != nullptr;
        if (!mapped) {
            state.SkipWithError("a page did not map");
            break;
        }
    }
}
BENCHMARK(BM_FloorMapPages)->Setup(bench::emptyCaches);

// ... and each whole page then searched once where it lies for the rare
// criterion, with no line found, carried or parsed.
static void BM_FloorMapAndSearchPages(benchmark::State &state) {
    Catalogue &c = catalogue();
    const unsigned char *frame = td::pageFrameAddress(td::getPageFrame());
    for (auto _ : state) {
        bool found = false;
        for (int k = 0; k <= c.lastPage; ++k) {
            const char *page = reinterpret_cast<const char *>(
                td::mapPageForReading(c.handle, static_cast<std::uint16_t>(k), frame));
            const char *hit = td::findBytesOrZero(page, page + td::catalogueTextPage, rareTitle);
            found |= hit && *hit != 0;
        }
        if (found) {
            state.SkipWithError("the rare criterion occurs");
            break;
        }
    }
}
BENCHMARK(BM_FloorMapAndSearchPages)->Setup(bench::emptyCaches);

// ... and the same memory searched in one call: the stand-in keeps a
// handle's pages in order in one mapping, so this is the one-buffer search
// over the very bytes the scan reads (the text, not the zeros after it),
// where they lie. A search's ratio to it
// leaves out where the memory happens to lie, which two buffers of one
// process do not share (on a virtual machine, by up to a fifth).
static void BM_FloorStoreAsOneBuffer(benchmark::State &state) {
    Catalogue &c = catalogue();
    const unsigned char *frame = td::pageFrameAddress(td::getPageFrame());
    const auto *first = reinterpret_cast<const char *>(td::mapPageForReading(c.handle, 0, frame));
    const auto *last = reinterpret_cast<const char *>(
        td::mapPageForReading(c.handle, static_cast<std::uint16_t>(c.lastPage), frame));
    if (last != first + static_cast<std::ptrdiff_t>(c.lastPage) * td::catalogueTextPage) {
        state.SkipWithError("the pages are not kept in order in one mapping");
        return;
    }
    for (auto _ : state) {
        const char *hit = td::findBytes(first, first + c.text.size(), rareTitle);
        benchmark::DoNotOptimize(hit);
        if (hit) {
            state.SkipWithError("the rare criterion occurs");
            break;
        }
    }
}
BENCHMARK(BM_FloorStoreAsOneBuffer)->Setup(bench::emptyCaches);

// The load timed; giving its pages back is not.
static void BM_Load(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        std::int16_t lastPage = 0;
        const std::uint16_t handle = td::loadCatalogue(lastPage);
        state.PauseTiming();
        td::releasePages(handle);
        fakeconsole::reset();
        if (lastPage != c.lastPage) {
            state.SkipWithError("a load of another length");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load)->Setup(bench::emptyCaches);

// The remote's load: the whole text into one read-only image. Giving it back
// is not timed.
static void BM_LoadImage(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        std::string why;
        auto image = td::loadCatalogueImage(td::catalogueFileName, why);
        state.PauseTiming();
        const bool whole =
            image != nullptr && image->view().length == c.file.size() - td::catalogueHeaderSize;
        image.reset();
        if (!whole) {
            state.SkipWithError("a load of another length");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadImage)->Setup(bench::emptyCaches);

static void BM_BaselineMemmem(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        const void *hit =
            ::memmem(c.text.data(), c.text.size(), rareTitle.data(), rareTitle.size());
        benchmark::DoNotOptimize(hit);
        if (hit) {
            state.SkipWithError("the rare criterion occurs");
            break;
        }
    }
}
BENCHMARK(BM_BaselineMemmem)->Setup(bench::emptyCaches);

static void BM_BaselineBlockSearch(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        const char *hit = td::findBytes(c.text.data(), c.text.data() + c.text.size(), rareTitle);
        benchmark::DoNotOptimize(hit);
        if (hit) {
            state.SkipWithError("the rare criterion occurs");
            break;
        }
    }
}
BENCHMARK(BM_BaselineBlockSearch)->Setup(bench::emptyCaches);

static void BM_BaselineMemchr(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        const void *hit = std::memchr(c.text.data(), 0, c.text.size());
        benchmark::DoNotOptimize(hit);
        if (hit) {
            state.SkipWithError("the catalogue holds a zero byte");
            break;
        }
    }
}
BENCHMARK(BM_BaselineMemchr)->Setup(bench::emptyCaches);

// Into one buffer, already touched by the iterations before: the goal's
// baseline, kinder than what the loader meets.
static void BM_BaselineRead(benchmark::State &state) {
    Catalogue &c = catalogue();
    static std::vector<char> buffer(c.file.size());
    for (auto _ : state)
        if (!readWhole(buffer.data(), buffer.size())) {
            state.SkipWithError("short read");
            break;
        }
}
BENCHMARK(BM_BaselineRead)->Setup(bench::emptyCaches);

// The same into memory the process has never touched, as the loader's pages
// are at every start-up: the kernel's fresh pages are paid for here too.
static void BM_BaselineReadFresh(benchmark::State &state) {
    Catalogue &c = catalogue();
    for (auto _ : state) {
        void *memory = ::mmap(nullptr, c.file.size(), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) std::abort();
        const bool whole = readWhole(static_cast<char *>(memory), c.file.size());
        state.PauseTiming();
        ::munmap(memory, c.file.size());
        if (!whole) {
            state.SkipWithError("short read");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BaselineReadFresh)->Setup(bench::emptyCaches);

// The catalogue's text for the cases in other files (room_search_bench.cpp).
std::string_view benchCatalogueText() {
    return catalogue().text;
}
