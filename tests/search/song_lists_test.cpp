// The songs two sets have in common, however each is kept (a list, or a
// bitmap whose containers are arrays, bitsets or runs, made or read in
// place from the frozen form), at every block width, against the standard
// library's intersection.
#include "search/song_lists.h"

#include "tests/support/block_widths.h"

#include <roaring/roaring.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Songs = std::vector<std::uint32_t>;

Songs common(const Songs &a, const Songs &b) {
    Songs out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Songs range(std::uint32_t first, std::uint32_t last, std::uint32_t step = 1) {
    Songs out;
    for (std::uint32_t v = first; v <= last; v += step)
        out.push_back(v);
    return out;
}

Songs joined(std::initializer_list<Songs> parts) {
    Songs out;
    for (const Songs &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Songs drawn at random, about one in every `every`, from first on.
Songs drawn(std::uint32_t seed, std::uint32_t first, std::size_t count, std::uint32_t every) {
    std::mt19937 random(seed);
    Songs out;
    std::uint32_t v = first;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(v += 1 + static_cast<std::uint32_t>(random() % every));
    return out;
}

struct FreeBits {
    void operator()(roaring_bitmap_t *b) const { roaring_bitmap_free(b); }
};
using Bits = std::unique_ptr<roaring_bitmap_t, FreeBits>;

// A bitmap of songs; runs: its containers made runs where that is smaller.
Bits bitmapOf(const Songs &songs, bool runs) {
    Bits b(roaring_bitmap_of_ptr(songs.size(), songs.data()));
    if (runs) roaring_bitmap_run_optimize(b.get());
    return b;
}

// A bitmap written out in the library's frozen form and read in place, as
// the index keeps its own.
struct FrozenBits {
    struct Free {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> buffer;
    Bits view;
    explicit FrozenBits(const roaring_bitmap_t *bits) {
        const std::size_t size = roaring_bitmap_frozen_size_in_bytes(bits);
        buffer.reset(static_cast<char *>(std::aligned_alloc(32, (size + 31) / 32 * 32)));
        roaring_bitmap_frozen_serialize(bits, buffer.get());
        view.reset(const_cast<roaring_bitmap_t *>(roaring_bitmap_frozen_view(buffer.get(), size)));
    }
};

struct Pair {
    const char *name;
    Songs a, b;
};

// Lengths around the blocks of four and eight; ends of a container's range
// and of the 32 bits; a list far longer than the other; containers of each
// kind (over 4096 in one a bitset, stretches runs), keys on one side only.
std::vector<Pair> pairs() {
    return {
        {"both empty", {}, {}},
        {"one empty", {}, range(1, 9)},
        {"one song each, the same", {7}, {7}},
        {"one song each, apart", {7}, {8}},
        {"equal lists of three, four and five", range(0, 4), range(0, 4)},
        {"blocks of four meet at their ends", range(0, 15), {3, 7, 11, 15}},
        {"blocks of eight meet at their ends", range(0, 31, 2), {14, 15, 30, 31}},
        {"the last block of one ahead of the other's", range(10, 17), range(0, 11)},
        {"disjoint, interleaved", range(0, 99, 2), range(1, 99, 2)},
        {"disjoint, one after the other", range(0, 40), range(41, 90)},
        {"a far longer list", {5, 5000, 70000}, range(0, 80000)},
        {"every song of the shorter in the longer", range(100, 140), range(0, 200)},
        {"the ends of a container's numbers", {65534, 65535, 65536, 65537}, range(65530, 65540)},
        {"the top of the 32 bits",
         {0xFFFFFFF0u, 0xFFFFFFFEu, 0xFFFFFFFFu},
         range(0xFFFFFFF8u, 0xFFFFFFFEu)},
        {"containers present on one side only", joined({range(0, 50), range(200000, 200050)}),
         joined({range(70000, 70100), range(200025, 200075)})},
        {"random, like size", drawn(1, 0, 3000, 40), drawn(2, 0, 3000, 40)},
        {"random, one four times the other", drawn(3, 0, 800, 400), drawn(4, 0, 3200, 100)},
        {"a bitset and an array", range(0, 9000), drawn(5, 0, 300, 50)},
        {"two bitsets", range(0, 20000, 2), range(0, 20000, 3)},
        {"a bitset against stretches", drawn(6, 0, 9000, 6),
         joined({range(100, 2000), range(40000, 41000), range(65000, 65535)})},
        {"stretches against stretches", joined({range(0, 100), range(300, 400), range(1000, 1000)}),
         joined({range(50, 350), range(399, 1000)})},
        {"stretches against an array",
         joined({range(10, 20), range(500, 900)}),
         {0, 10, 15, 20, 21, 499, 500, 900, 901, 65535}},
        {"stretches over several containers", range(60000, 140000), drawn(7, 50000, 2000, 60)},
    };
}

TEST(SongLists, CommonSongsHoweverEachSetIsKept) {
    testsupport::forEachBlockWidth([] {
        for (const Pair &p : pairs())
            for (const bool swapped : {false, true}) {
                const Songs &a = swapped ? p.b : p.a;
                const Songs &b = swapped ? p.a : p.b;
                const Songs expected = common(a, b);
                const std::string what = std::string(p.name) + (swapped ? ", swapped" : "");
                Songs out(std::min(a.size(), b.size()) + 1, 0xDEADBEEF);
                const std::size_t room = out.size() - 1;
                auto check = [&](std::size_t n, const char *how) {
                    EXPECT_EQ(Songs(out.begin(), out.begin() + static_cast<long>(n)), expected)
                        << what << ", " << how;
                    // Nothing written past the smaller set's songs.
                    EXPECT_EQ(out[room], 0xDEADBEEF) << what << ", " << how;
                };
                check(td::meetLists(a.data(), a.size(), b.data(), b.size(), out.data()),
                      "two lists");
                for (const bool runs : {false, true}) {
                    const Bits bitsA = bitmapOf(a, runs), bitsB = bitmapOf(b, runs);
                    const char *kept = runs ? "runs" : "no runs";
                    check(td::keepInBitmap(a.data(), a.size(), bitsB.get(), out.data()),
                          (std::string("a list and a bitmap, ") + kept).c_str());
                    check(td::meetBitmaps(bitsA.get(), bitsB.get(), out.data()),
                          (std::string("two bitmaps, ") + kept).c_str());
                    // Kept the other way on one side only.
                    const Bits other = bitmapOf(b, !runs);
                    check(td::meetBitmaps(bitsA.get(), other.get(), out.data()),
                          (std::string("two bitmaps, one of them ") + kept).c_str());
                    // Read in place from the frozen form, on one side and on both.
                    const FrozenBits frozenA(bitsA.get()), frozenB(bitsB.get());
                    check(td::keepInBitmap(a.data(), a.size(), frozenB.view.get(), out.data()),
                          (std::string("a list and a frozen bitmap, ") + kept).c_str());
                    check(td::meetBitmaps(frozenA.view.get(), bitsB.get(), out.data()),
                          (std::string("a frozen bitmap and another, ") + kept).c_str());
                    check(td::meetBitmaps(frozenA.view.get(), frozenB.view.get(), out.data()),
                          (std::string("two frozen bitmaps, ") + kept).c_str());
                }
                // In place, over the list's own songs.
                Songs list = a;
                const Bits bitsB = bitmapOf(b, true);
                list.resize(td::keepInBitmap(list.data(), list.size(), bitsB.get(), list.data()));
                EXPECT_EQ(list, expected) << what << ", in place";
            }
    });
}

TEST(SongLists, ContainerNumbersCarryTheirHighBits) {
    testsupport::forEachBlockWidth([] {
        const std::vector<std::uint16_t> a = {0, 1, 2, 3, 4, 5, 6, 7, 8, 65535};
        const std::vector<std::uint16_t> b = {1, 7, 8, 9, 65535};
        std::vector<std::uint32_t> out(b.size());
        const std::size_t n =
            td::meetLows(a.data(), a.size(), b.data(), b.size(), 3u << 16, out.data());
        EXPECT_EQ(Songs(out.begin(), out.begin() + static_cast<long>(n)),
                  (Songs{3u << 16 | 1, 3u << 16 | 7, 3u << 16 | 8, 3u << 16 | 65535}));
    });
}

} // namespace
