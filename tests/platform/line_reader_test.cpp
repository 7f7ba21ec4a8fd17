// The line read without a terminal: gathering up to the line's end, the
// drain of an overlong line, the cut on a character boundary.
#include "platform/line_reader.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace platform;
using testsupport::sjis;

namespace {

std::string stored(const std::string &typed, std::size_t capacity, const char *codeset = "UTF-8") {
    char slot[128];
    std::memset(slot, 'Z', sizeof slot);
    std::size_t n = storeLine(typed.data(), typed.size(), codesetFor(codeset), slot, capacity);
    EXPECT_EQ(slot[n], '\0');
    EXPECT_LT(n, capacity);
    EXPECT_EQ(slot[capacity], 'Z') << "wrote past the slot";
    return std::string(slot, n);
}

struct Gathered {
    std::string line;
    std::size_t taken;
    bool ended;
    bool any;
    std::string echo;
};

Gathered gather(TypedLine &line, const std::string &input, bool echo = false) {
    static std::string echoed;
    echoed.clear();
    char buffer[64];
    OutputSink sink{buffer, sizeof buffer, 0, [](OutputSink &s) {
                        echoed.append(s.data, s.size);
                        s.size = 0;
                    }};
    std::size_t taken = gatherLine(line, reinterpret_cast<const unsigned char *>(input.data()),
                                   input.size(), echo ? &sink : nullptr, Encoding::utf8);
    sink.drain(sink);
    return {std::string(line.bytes, line.length), taken, line.ended, line.any, echoed};
}

} // namespace

TEST(LineReader, CutsOnACharacterBoundary) {
    struct Case {
        const char *what;
        std::string typed;
        std::size_t capacity;
        std::string kept;
    } cases[] = {
        {"fits", "abc", 40, "abc"},
        {"ASCII cut to capacity - 1", std::string(100, 'x'), 40, std::string(39, 'x')},
        {"double-byte character not split", "aあいう", 5, sjis("aあ")},
        {"even limit, all double-byte", "あいうえおかきくけこさしす", 20,
         sjis("あいうえおかきくけ")},
        {"trail byte 0x5C kept whole", "ソ表", 5, sjis("ソ表")},
        {"half-width katakana is one byte", "ｱｲｳｴ", 4, "\xb1\xb2\xb3"},
        {"empty line", "", 40, ""},
        {"no CP932 form", "a©b", 40, "a" + sjis("〓") + "b"},
        {"broken UTF-8",
         "a\xff\x80"
         "b",
         40, "a" + sjis("〓〓") + "b"},
        {"character cut off at the end", "a\xe3\x81", 40, "a" + sjis("〓")},
        {"wave dash and fullwidth tilde", "〜～", 40, sjis("～～")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stored(c.typed, c.capacity), c.kept) << c.what;
}

TEST(LineReader, ShiftJisTerminalKeepsValidCharacters) {
    EXPECT_EQ(stored(sjis("歌ソ") + "\x85\x40" + "\xb1" + "\x82", 40, "SHIFT_JIS"),
              sjis("歌ソ〓") + "\xb1" + sjis("〓"));
    EXPECT_EQ(stored(sjis("あいう"), 6, "SHIFT_JIS"), sjis("あい"));
}

TEST(LineReader, SjisCut) {
    const std::string text = "a" + sjis("あい") + "b"; // a, 2, 2, b
    const std::size_t expected[] = {0, 1, 1, 3, 3, 5, 6, 6};
    for (std::size_t limit = 0; limit < 8; ++limit)
        EXPECT_EQ(sjisCut(text.data(), text.size(), limit), expected[limit]) << limit;
}

TEST(LineReader, GathersUpToTheLineEnd) {
    struct Case {
        const char *what;
        std::string input;
        std::string line;
        std::size_t taken;
    } cases[] = {
        {"CR", "abc\rxyz", "abc", 4},
        {"LF", "abc\nxyz", "abc", 4},
        {"CR LF", "abc\r\nxyz", "abc", 5},
        {"empty", "\rq", "", 1},
    };
    for (const Case &c : cases) {
        TypedLine line;
        typedLineReset(line);
        Gathered g = gather(line, c.input);
        EXPECT_EQ(g.line, c.line) << c.what;
        EXPECT_EQ(g.taken, c.taken) << c.what;
        EXPECT_TRUE(g.ended) << c.what;
    }
}

TEST(LineReader, LineInPiecesAndEndOfInput) {
    TypedLine line;
    typedLineReset(line);
    Gathered g = gather(line, "ab");
    EXPECT_FALSE(g.ended);
    EXPECT_TRUE(g.any);
    g = gather(line, "c\nd");
    EXPECT_EQ(g.line, "abc");
    EXPECT_EQ(g.taken, 2u);

    typedLineReset(line);
    g = gather(line, "");
    EXPECT_FALSE(g.any) << "nothing typed: the caller leaves the slot alone at the end of input";
}

TEST(LineReader, OverlongLineIsDrainedToItsEnd) {
    TypedLine line;
    typedLineReset(line);
    const std::string longLine(3000, 'x');
    std::size_t taken = 0;
    for (std::size_t at = 0; at < longLine.size(); at += 700)
        taken += gather(line, longLine.substr(at, 700)).taken;
    EXPECT_EQ(taken, longLine.size());
    Gathered g = gather(line, "yyy\r1q");
    EXPECT_TRUE(g.ended);
    EXPECT_EQ(g.taken, 4u) << "the keys after the line stay for the key reads";
    EXPECT_EQ(g.line, std::string(sizeof line.bytes, 'x'));
    EXPECT_EQ(stored(g.line, 40), std::string(39, 'x'));
}

TEST(LineReader, TypedAheadIsEchoedAndEdited) {
    struct Case {
        const char *what;
        std::string input;
        std::string line;
        std::string echo;
    } cases[] = {
        {"printable and the end", "ab\r", "ab", "ab\n"},
        {"erase ASCII",
         "ab\x7f"
         "c\r",
         "ac", "ab\b \bc\n"},
        {"erase a wide character", "xあ\x08\r", "x", "xあ\b \b\b \b\n"},
        {"erase with nothing typed",
         "\x7f"
         "a",
         "a", "a"},
        {"control bytes kept, not echoed", "a\tb", "a\tb", "ab"},
    };
    for (const Case &c : cases) {
        TypedLine line;
        typedLineReset(line);
        Gathered g = gather(line, c.input, true);
        EXPECT_EQ(g.line, c.line) << c.what;
        EXPECT_EQ(g.echo, c.echo) << c.what;
    }
}
