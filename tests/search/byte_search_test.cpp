#include "search/byte_search.h"

#include "tests/support/block_widths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

const char *naive(const char *from, const char *to, std::string_view needle) {
    for (const char *p = from; p + needle.size() <= to; ++p)
        if (std::string_view(p, needle.size()) == needle) return p;
    return nullptr;
}

// The first needle or zero byte; the needle holds no zero.
const char *naiveOrZero(const char *from, const char *to, std::string_view needle) {
    const char *zero = std::find(from, to, '\0');
    const char *hit = naive(from, zero, needle);
    return hit ? hit : zero == to ? nullptr : zero;
}

void agreesWithANaiveSearch() {
    // Small alphabets make near misses (first and last byte right, middle
    // wrong) common; lengths cross the blocks of 16, 32, 64 and 128 bytes,
    // several of the widest.
    // Some letters are common in catalogue lines and some not, so the byte
    // that the widest blocks test between the ends falls at every place.
    // Zero bytes, planted in some texts, end the text for findBytesOrZero.
    const char letters[] = {'\x5C', '\x5D', '1', ',', '\x5E'};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        const int alphabet = 2 + static_cast<int>(random() % 3);
        const int first = static_cast<int>(random() % 2);
        std::string hay(random() % 1000, 'a');
        for (char &c : hay)
            c = letters[first + static_cast<int>(random() % static_cast<unsigned>(alphabet))];
        std::string needle(1 + random() % 40, 'a');
        for (char &c : needle)
            c = letters[first + static_cast<int>(random() % static_cast<unsigned>(alphabet))];
        if (random() % 2 && hay.size() >= needle.size()) // plant it somewhere
            hay.replace(random() % (hay.size() - needle.size() + 1), needle.size(), needle);
        if (random() % 4 == 0 && !hay.empty()) hay[random() % hay.size()] = '\0';
        const std::size_t from = hay.empty() ? 0 : random() % (hay.size() + 1);
        const std::size_t to = from + random() % (hay.size() - from + 1);
        const char *base = hay.data();
        ASSERT_EQ(td::findBytes(base + from, base + to, needle),
                  naive(base + from, base + to, needle))
            << "hay " << hay << " needle " << needle << " from " << from << " to " << to;
        ASSERT_EQ(td::findBytesOrZero(base + from, base + to, needle),
                  naiveOrZero(base + from, base + to, needle))
            << "hay " << hay << " needle " << needle << " from " << from << " to " << to;
    }
}

void needleMustEndInsideTheRange() {
    const std::string hay = std::string(100, '.') + "abc";
    const char *p = hay.data();
    EXPECT_EQ(td::findBytes(p, p + hay.size(), "abc"), p + 100);
    EXPECT_EQ(td::findBytes(p, p + hay.size() - 1, "abc"), nullptr);
    EXPECT_EQ(td::findBytes(p, p + hay.size() - 1, "ab"), p + 100);
    EXPECT_EQ(td::findBytes(p + 101, p + hay.size(), "c"), p + 102);
    EXPECT_EQ(td::findBytes(p, p, "a"), nullptr);
}

} // namespace

TEST(ByteSearch, AgreesWithANaiveSearch) {
    testsupport::forEachBlockWidth(agreesWithANaiveSearch);
}

TEST(ByteSearch, NeedleMustEndInsideTheRange) {
    testsupport::forEachBlockWidth(needleMustEndInsideTheRange);
}
