// The console's text memory against the test screen model: fed the same
// bytes through the writer, they hold the same cells, reverse video and
// cursor.
#include "platform/sjis_writer.h"
#include "platform/text_memory.h"
#include "tests/support/screen_model.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;
using testsupport::ScreenModel;
using testsupport::sjis;

namespace {

// Emptying the buffer is enough to let the writer go on: these tests look at the memory, not at
// the terminal text.
void discard(OutputSink &sink) {
    sink.size = 0;
}

// The two sides of the comparison. The model works from the raw Shift-JIS input, so an error in
// the writer's handling shows up as a difference.
struct Played {
    TextMemory memory;
    ScreenModel model;
};

// Feeds the pieces to the writer one by one (and so to its memory), and
// all of them to the model.
void play(Played &p, std::initializer_list<std::string> pieces) {
    SjisWriter writer;
    // A failed ASSERT leaves play alone, not the test that called it.
    ASSERT_TRUE(sjisWriterOpen(writer, codesetFor("UTF-8")));
    // Reset before it is attached, so the first byte written meets a blank screen with a known
    // cursor.
    textMemoryReset(p.memory);
    writer.memory = &p.memory;
    char buffer[64];
    OutputSink sink{buffer, sizeof buffer, 0, discard};
    for (const std::string &piece : pieces) {
        // The cuts between pieces reach the writer as separate writes, so a pair or sequence split
        // there must be carried over inside it.
        sjisWriterWrite(writer, reinterpret_cast<const unsigned char *>(piece.data()), piece.size(),
                        sink);
        p.model.feed(piece);
    }
    // A lead byte still held gets its cell only now; without this the memory would lack the last
    // cell of "q\x82".
    sjisWriterFinish(writer, sink);
    sjisWriterClose(writer);
}

// Rows count from 1, as in the cursor sequences, while the array counts from 0. The bytes are the
// stored ones, lone halves of characters included.
std::string memoryBytes(const TextMemory &m, int row) {
    std::string out;
    for (const TextCell &cell : m.cells[row - 1])
        out += static_cast<char>(cell.byte);
    return out;
}

// One mark per cell, # for reverse video, so that a failure prints as a picture of the row.
std::string memoryMask(const TextMemory &m, int row) {
    std::string out;
    for (const TextCell &cell : m.cells[row - 1])
        out += cell.reversed ? '#' : '.';
    return out;
}

// Unlike memoryBytes this asks for the byte a repaint would draw, which is a blank where half a
// character is left. Row and column both count from 1.
std::string shownRow(const TextMemory &m, int row) {
    std::string out;
    for (int column = 1; column <= consoleColumns; ++column)
        out += static_cast<char>(textMemoryShown(m, row, column));
    return out;
}

} // namespace

TEST(TextMemory, HoldsWhatTheModelHolds) {
    const std::string rule(80, '=');
    // No expected text is given: the model supplies it. Each case is one kind of input the two
    // could read differently, such as 0 as a position, an overlong sequence or a pair cut between
    // writes.
    struct Case {
        const char *what;
        std::initializer_list<std::string> pieces;
    } cases[] = {
        {"positions, 0 and none meaning 1", {"\x1b[3;0Hab\x1b[5;Hcd\x1b[;7He\x1b[Hf\x1b[25;80Hg"}},
        {"reverse video and back", {"\x1b[7;1H\x1b[7m row \x1b[m next \x1b[7mx\x1b[0my"}},
        {"double-byte cells", {"\x1b[2;10H" + sjis("【歌】ソ表") + "|"}},
        {"a pair cut between writes",
         {"\x1b[4;1H\x83", "\x5c"
                           "x"}},
        {"a lone lead byte",
         {"\x1b[4;1Ha\x82"
          "b\x83\x1b[m\x9f\n"}},
        {"a lead byte held at the end", {"\x1b[4;1Hq\x82"}},
        {"NUL and control bytes as blanks", {"\x1b[9;1Hx", std::string(1, '\0') + "\t\r\x7fy"}},
        {"bytes that are no character", {"\x1b[10;1H\x80\xa0\xfd\xfe\xff" + sjis("ｱｲ")}},
        {"unassigned and user-defined", {"\x1b[11;1H\x85\x40\xf0\x40."}},
        {"line feeds and the scroll", {"\x1b[24;1Htop\n\nbottom\nlast", "\n"}},
        {"the rule line fills a row", {"\x1b[1;0H" + rule + "\x1b[6;0H" + rule}},
        {"writing past column 80", {"\x1b[12;79Habc\x1b[13;80H" + sjis("あ")}},
        {"erase, cursor kept", {"\x1b[5;5Hxx\x1b[7m\x1b[2Jy"}},
        {"sequences dropped", {"\x1b[>1h\x1b[?25l\x1b[1;2;3H\x1b[3Kz\x1b[12q\x1b[5;5"}},
        {"a broken sequence shows its byte",
         {"\x1b[5;1H\x1b[12\x82"
          "A\x1bQ\x1b\x1b[6;1Hw"}},
        {"a sequence too long", {"\x1b[8;1H\x1b[0000000000000000000000002;2Hv"}},
        {"huge numbers", {"\x1b[99999999999;99999999999Hh\x1b[2;1H"}},
        {"half of a character written over",
         {"\x1b[3;1H" + sjis("あい") + "\x1b[3;2Hx\x1b[3;4H" + sjis("う")}},
    };
    for (const Case &c : cases) {
        // New for every case, so the model starts blank; play resets the memory.
        Played p;
        play(p, c.pieces);
        for (int row = 1; row <= consoleRows; ++row) {
            // Stops at the first differing row, since one misplaced cursor would make many later
            // rows differ as well. The model's dump shows where the text went.
            ASSERT_EQ(memoryBytes(p.memory, row), p.model.bytes(row, 1, 80))
                << c.what << ", row " << row << "\n"
                << p.model.dump();
            ASSERT_EQ(memoryMask(p.memory, row), p.model.reverseMask(row))
                << c.what << ", row " << row;
        }
        // Cursor and reverse video leave no mark in the cells until the next write, so they are
        // compared on their own.
        EXPECT_EQ(p.memory.row, p.model.cursorRow()) << c.what;
        EXPECT_EQ(p.memory.column, p.model.cursorColumn()) << c.what;
        EXPECT_EQ(p.memory.reverse, p.model.reverseVideo()) << c.what;
    }
}

TEST(TextMemory, DrawnAgainAsTheScreenShowedIt) {
    // The cells a repaint writes: whole characters, a blank for whatever
    // showed as one.
    struct Case {
        // Halves are judged by cell. あい fills columns 1 to 4; う written at column 2 covers 2 and
        // 3, so columns 1 and 4 hold a half each and show as blanks. え at column 80 has room for
        // one half only, and that cell is blank too.
        const char *what;
        std::string written;
        std::string shown; // row 3, from column 1, Shift-JIS
    } cases[] = {
        {"text and double-byte characters", sjis("歌x詞"), sjis("歌x詞")},
        {"controls and a lone lead byte", std::string("a\0\t\x82", 4) + "\x1b[mb", "a   b"},
        {"the left half written over", sjis("あい") + "\x1b[3;1Hx", "x " + sjis("い")},
        {"the right half written over", sjis("あい") + "\x1b[3;2Hx", " x" + sjis("い")},
        {"half of each of two", sjis("あい") + "\x1b[3;2H" + sjis("う"), " " + sjis("う") + " "},
        {"a pair across the row's end", "\x1b[3;80H" + sjis("え"), std::string(80, ' ')},
    };
    for (const Case &c : cases) {
        Played p;
        // The cursor is put at row 3, column 1 first, so the text of a case begins where its
        // expected row begins.
        play(p, {"\x1b[3;1H" + c.written});
        std::string want = c.shown;
        // Cells not written are blanks, so the expected text is filled up to the full row.
        want.resize(80, ' ');
        EXPECT_EQ(shownRow(p.memory, 3), want) << c.what;
    }
}
