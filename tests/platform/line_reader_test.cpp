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

// The outcome of one line, copied out so that it outlives the editor.
struct Edited {
    std::string text;  // Shift-JIS
    std::string taken; // every Typed's bytes, in order
    int refused;       // bytes whose character was refused
};

// Types the bytes into a line for a slot of capacity bytes; 0x7F erases.
Edited edit(const std::string &typed, std::size_t capacity, const char *codeset = "UTF-8") {
    LineEditor e;
    lineEditorOpen(e, codesetFor(codeset), capacity);
    Edited out{"", "", 0};
    // Used for the finish as well as for each typed byte, because both return a Typed. It also
    // checks that the text stays within the editor's limit after every such step.
    auto note = [&](const Typed &t) {
        out.taken.append(t.taken, t.length);
        out.refused += t.refused ? 1 : 0;
        EXPECT_LE(e.length, e.limit);
    };
    for (char c : typed) {
        // The erase byte is picked out here, so lineEditorType is not given a 0x7F by these tests.
        if (c == '\x7f')
            lineEditorErase(e);
        else
            note(lineEditorType(e, static_cast<unsigned char>(c)));
    }
    // A character still incomplete at the line's end is settled here: "a\xe3\x81" gets its 〓 from
    // this call, so its bytes must be noted too.
    note(lineEditorFinish(e));
    // Taken by length and before the close, while the editor's text is still there.
    out.text.assign(e.text, e.length);
    lineEditorClose(e);
    return out;
}

std::string stored(const std::string &typed, std::size_t capacity, const char *codeset = "UTF-8") {
    Edited e = edit(typed, capacity, codeset);
    // One byte of the slot stays free: a capacity of 40 keeps at most 39 bytes.
    EXPECT_LT(e.text.size(), capacity);
    return e.text;
}

} // namespace

TEST(LineReader, CutsOnACharacterBoundary) {
    // Typed is UTF-8 and kept is Shift-JIS, so lengths differ between the two. "aあいう" with
    // capacity 5 has room for 4 bytes: a takes 1, あ takes 2, and い would end at 5, so 3 bytes are
    // kept. With capacity 20, nine pairs fill 18 of 19 bytes.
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
    // The pair 0x85 0x40 has no character and becomes 〓, 0xB1 is a character of one byte, and the
    // lead byte 0x82 left alone at the end becomes 〓 at the finish.
    EXPECT_EQ(stored(sjis("歌ソ") + "\x85\x40" + "\xb1" + "\x82", 40, "SHIFT_JIS"),
              sjis("歌ソ〓") + "\xb1" + sjis("〓"));
    EXPECT_EQ(stored(sjis("あいう"), 6, "SHIFT_JIS"), sjis("あい"));
}

TEST(LineReader, SjisCut) {
    const std::string text = "a" + sjis("あい") + "b"; // a, 2, 2, b
    // Indexed by the limit. The first pair covers bytes 1 and 2, so limits 1 and 2 both cut at 1;
    // a limit of 7 is past the 6 bytes of text and gives 6.
    const std::size_t expected[] = {0, 1, 1, 3, 3, 5, 6, 6};
    for (std::size_t limit = 0; limit < 8; ++limit)
        EXPECT_EQ(sjisCut(text.data(), text.size(), limit), expected[limit]) << limit;
}

TEST(LineReader, MoreThanFitsIsRefusedACharacterAtATime) {
    // A refusal does not close the line: in "aあいb" with capacity 5, い does not fit after 3 bytes
    // but b still takes the fourth. Refusals count characters, so a thousand p with 39 kept gives
    // 961.
    struct Case {
        const char *what;
        std::string typed;
        std::size_t capacity;
        std::string taken;
        int refused;
    } cases[] = {
        {"ASCII to capacity - 1", "abcdef", 4, "abc", 3},
        {"a double-byte character whole or not at all", "aあい", 5, sjis("aあ"), 1},
        {"a one-byte character still fits", "aあいb", 5, sjis("aあ") + "b", 1},
        {"a slot of one byte holds nothing", "x", 1, "", 1},
        {"a paste of a thousand", std::string(1000, 'p'), 40, std::string(39, 'p'), 961},
    };
    for (const Case &c : cases) {
        Edited e = edit(c.typed, c.capacity);
        EXPECT_EQ(e.text, c.taken) << c.what;
        // Text and taken can be compared with the same value only because no case here erases.
        EXPECT_EQ(e.taken, c.taken) << c.what << ": what was taken is what is echoed";
        EXPECT_EQ(e.refused, c.refused) << c.what;
    }
}

TEST(LineReader, BackspaceTakesAWholeCharacter) {
    // An erase removes a pending half character first: after "a\xe3\x81" it drops the two bytes
    // and leaves a. It also frees room: with capacity 5, あい fill 4 bytes and う is refused, the
    // erase removes い, then え fits and お is refused.
    struct Case {
        const char *what;
        std::string typed; // 0x7F erases
        const char *codeset;
        std::size_t capacity;
        std::string text;
    } cases[] = {
        {"ASCII",
         "ab\x7f"
         "c",
         "UTF-8", 40, "ac"},
        {"a double-byte character", "xあ\x7f", "UTF-8", 40, "x"},
        {"trail byte 0x5C", "aソ\x7f", "UTF-8", 40, "a"},
        {"half-width katakana", "ｱｲ\x7f", "UTF-8", 40, "\xb1"},
        {"nothing typed",
         "\x7f"
         "a",
         "UTF-8", 40, "a"},
        {"a character half typed",
         "a\xe3\x81\x7f"
         "b",
         "UTF-8", 40, "ab"},
        {"then room again",
         "あいう\x7f"
         "えお",
         "UTF-8", 5, sjis("あえ")},
        {"Shift-JIS typed", sjis("歌ソ") + "\x7f", "SHIFT_JIS", 40, sjis("歌")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(edit(c.typed, c.capacity, c.codeset).text, c.text) << c.what;
}
