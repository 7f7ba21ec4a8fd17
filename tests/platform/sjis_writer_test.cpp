// The console writer: Shift-JIS with sequences in, terminal text out, one
// cell per Shift-JIS byte.
#include "platform/sjis_writer.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

using namespace platform;
using testsupport::sjis;

namespace {

// Joins a writer to a 64-byte sink and gathers all that comes out. Longer output goes through the
// drain on its way, so the order of drained text and buffered text matters.
struct Writer {
    explicit Writer(const char *codeset = "UTF-8") {
        EXPECT_TRUE(sjisWriterOpen(writer, codesetFor(codeset)));
        // The lambda captures nothing, so it can reach drained only because that is static.
        sink = OutputSink{buffer, sizeof buffer, 0, [](OutputSink &s) {
                              drained.append(s.data, s.size);
                              // The buffer must be marked empty after the copy, or out() would
                              // give the same bytes a second time.
                              s.size = 0;
                          }};
        // Shared by all Writers, so it still holds the text of the one before. For the same reason
        // two Writers must not be in use at once.
        drained.clear();
    }
    ~Writer() { sjisWriterClose(writer); }
    Writer &write(const std::string &bytes) {
        sjisWriterWrite(writer, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                        sink);
        return *this;
    }
    // What the sink still holds is newer than what was drained, so it comes last. A lead byte or
    // sequence held inside the writer does not show here.
    std::string out() const { return drained + std::string(sink.data, sink.size); }
    // Finishing makes the writer give up a held lead byte as a blank, so this can be longer than
    // out() was just before.
    std::string finished() {
        sjisWriterFinish(writer, sink);
        return out();
    }
    SjisWriter writer;
    char buffer[64];
    OutputSink sink;
    static inline std::string drained;
};

// Cells a UTF-8 terminal gives the text, as wcwidth says.
int cells(const std::string &utf8) {
    // Both mbrtowc and wcwidth go by the current locale. uselocale changes it for this thread
    // alone, and the old one is put back before the new one is freed.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    EXPECT_NE(l, static_cast<locale_t>(0));
    locale_t old = uselocale(l);
    std::mbstate_t state{};
    int total = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        wchar_t w;
        std::size_t n = std::mbrtowc(&w, utf8.data() + i, utf8.size() - i, &state);
        // mbrtowc reports broken or incomplete text as (size_t)-1 or -2, both far above any text
        // size, and a NUL as 0.
        if (n == 0 || n > utf8.size()) {
            // Far enough below zero that no caller's expected 1 or 2 can be met by accident.
            total = -1000;
            break;
        }
        total += wcwidth(w);
        i += n;
    }
    uselocale(old);
    freelocale(l);
    return total;
}

} // namespace

TEST(SjisWriter, ConvertsToUtf8OneCellPerByte) {
    // Literals are split after some hex escapes because "\x821" would be read as one escape. The
    // split pairs also show the rule for trails: 1 is 0x31, below the first trail 0x40, so the
    // lead becomes a blank and 1 stays; A is 0x41, so both bytes make one unassigned pair.
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    } cases[] = {
        {"ASCII", "abc ~\\", "abc ~\\"},
        {"NUL is one blank", std::string("a\0b", 3), "a b"},
        {"trail byte 0x5C", sjis("ソ表") + "\\", "ソ表\\"},
        {"half-width katakana", "\xb1\xdd", "ｱﾝ"},
        {"ambiguous width gets a blank", sjis("○※①α─"), "○ ※ ① α ─ "},
        {"wide stays two cells", sjis("歌読１〓　"), "歌読１〓　"},
        {"unassigned code", "\x85\x40", "〓"},
        {"user-defined code", "\xf0\x40", "〓"},
        {"lone lead byte before a digit",
         "\x82"
         "1",
         " 1"},
        {"lead byte before a letter is a pair",
         "\x82"
         "A",
         "〓"},
        {"lone lead byte before a sequence", "\x82\x1b[m", " \x1b[m"},
        {"no Shift-JIS byte", "\x80\xa0\xfd\xff", "????"},
        {"other controls are blank cells", "a\tb\rc\x7f", "a b c "},
        {"line feed passes", "a\nb", "a\nb"},
        {"sequences pass", "\x1b[2J\x1b[7;0H\x1b[7m\x1b[m\x1b[25;80H",
         "\x1b[2J\x1b[7;0H\x1b[7m\x1b[m\x1b[25;80H"},
        {"function-key line request dropped", "a\x1b[>1hb", "ab"},
        {"ESC without [ dropped", "\x1b]0;x\x07", "]0;x "},
    };
    for (const Case &c : cases) {
        Writer w;
        EXPECT_EQ(w.write(c.in).finished(), c.out) << c.what;
    }
}

TEST(SjisWriter, CharacterAndSequenceSplitAcrossWrites) {
    Writer w;
    w.write("a\x83");
    EXPECT_EQ(w.out(), "a") << "the lead byte waits for its trail";
    // 0x5C completes the held 0x83 to ソ and is not a backslash. The ESC [ 2 at the end is held
    // back in turn until its final byte comes with the next write.
    w.write("\x5c"
            "b\x1b[2");
    EXPECT_EQ(w.out(), "aソb");
    w.write("5;80Hc");
    EXPECT_EQ(w.out(), "aソb\x1b[25;80Hc");
    w.write("\x95");
    EXPECT_EQ(w.finished(), "aソb\x1b[25;80Hc ") << "a lead byte held at a read is its one cell";
}

TEST(SjisWriter, OverlongSequenceIsDroppedWhole) {
    Writer w;
    // Neither the forty digits nor the final H may leak out as text.
    EXPECT_EQ(w.write("\x1b[" + std::string(40, '1') + "Hx").finished(), "x");
}

TEST(SjisWriter, EveryDoubleByteCodeTakesTwoCells) {
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        // Leads lie in 0x81 to 0x9F and 0xE0 to 0xFC; the bytes between are no lead bytes,
        // half-width katakana among them.
        if (lead > 0x9F && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            // 0x7F is the one gap in the trail range.
            if (trail == 0x7F) continue;
            // A new writer for every code, so nothing held from one can alter the next.
            Writer w;
            std::string in{static_cast<char>(lead), static_cast<char>(trail)};
            std::string out = w.write(in).finished();
            ASSERT_EQ(cells(out), 2) << std::hex << lead << " " << trail << ": " << out;
        }
    }
}

TEST(SjisWriter, EverySingleByteTakesOneCell) {
    for (int b = 0; b <= 0xFF; ++b) {
        // ESC opens a sequence and a line feed passes as it is, so neither makes a cell.
        if (b == 0x1B || b == '\n') continue;
        Writer w;
        std::string out = w.write(std::string(1, static_cast<char>(b))).finished();
        ASSERT_EQ(cells(out), 1) << std::hex << b << ": " << out;
    }
}

TEST(SjisWriter, ShiftJisTerminalGetsTheBytes) {
    Writer w("SHIFT_JIS");
    // ○ gets no blank after it here, unlike on a UTF-8 terminal: in Shift-JIS output its two bytes
    // already stand for its two cells.
    std::string text = sjis("ソ表○") + "\xb1";
    EXPECT_EQ(w.write(text + std::string("\0", 1) + "\x85\x40\x1b[>1h\x1b[m").finished(),
              text + " " + sjis("〓") + "\x1b[m");
}

TEST(SjisWriter, OtherEncodingThroughIconv) {
    Writer w("EUC-JP");
    // 歌 becomes B2 CE and ○ becomes A1 FB with a blank for its second cell; the unassigned pair
    // becomes 〓, A2 AE.
    EXPECT_EQ(w.write(sjis("歌○") + "\x85\x40").finished(), "\xb2\xce\xa1\xfb \xa2\xae");
}

TEST(Codeset, FromLocaleName) {
    // No name, an empty name and the plain ASCII codeset fall back to UTF-8. Both Shift-JIS names
    // give the converter name CP932, and an unlisted one is kept as it is.
    struct Case {
        const char *locale;
        Encoding encoding;
        const char *name;
    } cases[] = {
        {nullptr, Encoding::utf8, "UTF-8"},          {"", Encoding::utf8, "UTF-8"},
        {"ANSI_X3.4-1968", Encoding::utf8, "UTF-8"}, {"utf-8", Encoding::utf8, "UTF-8"},
        {"SHIFT_JIS", Encoding::shiftJis, "CP932"},  {"CP932", Encoding::shiftJis, "CP932"},
        {"EUC-JP", Encoding::other, "EUC-JP"},
    };
    for (const Case &c : cases) {
        Codeset cs = codesetFor(c.locale);
        // Streaming a null char pointer is undefined, so the null case gets a text of its own.
        EXPECT_EQ(cs.encoding, c.encoding) << (c.locale ? c.locale : "(none)");
        EXPECT_STREQ(cs.name, c.name);
    }
}
