// Shift-JIS texts as UTF-8: what each byte and pair becomes, and a text cut
// to the room given.
#include "platform/codeset.h"
#include "platform/sjis_text.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>

using platform::sjisToUtf8;

namespace {

std::string utf8(const std::string &sjis, std::size_t capacity = 256) {
    char out[256];
    return {out, sjisToUtf8(sjis.data(), sjis.size(), out, std::min(capacity, sizeof out))};
}

TEST(SjisToUtf8, EachByteAndPairReadsAsItShould) {
    const struct {
        const char *sjis;
        const char *utf8;
    } cases[] = {
        {"abc 09", "abc 09"},
        {"\x01\x1b\x7f", "\x01\x1b\x7f"}, // control bytes pass
        {"\x82\xa0", "あ"},               // a pair
        {"\x83\x4a\x83\x4e", "カク"},     // pairs in a row
        {"\xb1\xdf", "ｱﾟ"},               // half-width katakana, one byte each
        {"\x88\x9f\xea\xa4", "亜熙"},     // the first and the last kanji of the two levels
        {"\x87\x40", "①"},                // the vendor's own rows
        {"\x82", "\xEF\xBF\xBD"},         // a lead byte at the end
        {"\x82\x20", "\xEF\xBF\xBD "},    // a lead byte whose next is no trail
        {"\x80\xa0\xfd\xff", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // no character
        {"\x85\x40x", "\xEF\xBF\xBDx"}, // a pair CP932 leaves empty: one U+FFFD
        {"\xfc\xfc", "\xEF\xBF\xBD"},   // the last pair of all
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8(c.sjis), c.utf8) << c.sjis;
}

TEST(SjisToUtf8, WritesWholeCharactersOnly) {
    EXPECT_EQ(utf8("a\x82\xa0", 3), "a");
    EXPECT_EQ(utf8("a\x82\xa0", 4), "aあ");
    EXPECT_EQ(utf8("\x82", 2), "");
    EXPECT_EQ(utf8("ab", 1), "a");
}

// Every pair and byte as the C library's converter reads it alone.
TEST(SjisToUtf8, EveryCharacterIsTheConvertersOwn) {
    const iconv_t cd = ::iconv_open("UTF-8", "CP932");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        for (unsigned trail = 0x40; trail < 0x100; ++trail) {
            const bool pair = platform::isSjisLead(static_cast<unsigned char>(lead));
            std::string in(1, static_cast<char>(lead));
            if (pair) in += static_cast<char>(trail);
            char out[16];
            char *from = in.data(), *to = out;
            std::size_t left = in.size(), room = sizeof out;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const bool done = ::iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1);
            const bool character =
                pair || platform::isHalfWidthKatakana(static_cast<unsigned char>(lead));
            std::string expected =
                character && done && left == 0 ? std::string(out, to) : "\xEF\xBF\xBD";
            if (pair && !platform::isSjisTrail(static_cast<unsigned char>(trail)))
                expected = "\xEF\xBF\xBD" + utf8(std::string(1, static_cast<char>(trail)));
            ASSERT_EQ(utf8(in), expected) << std::hex << lead << " " << trail;
            if (!pair) break;
        }
    }
    ::iconv_close(cd);
}

} // namespace
