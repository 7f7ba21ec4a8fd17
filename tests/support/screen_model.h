// An 80 x 25 screen that plays the byte stream the finder writes, for tests
// that assert what a person would see. One Shift-JIS byte to a cell, a
// reverse-video flag per cell. It knows the sequences the finder uses:
// ESC [ row ; column H (a column of 0 or none means 1), ESC [ 2 J,
// ESC [ 7 m, ESC [ m, LF (to column 1 of the next row), ESC [ > 1 h, and
// ESC ( B, ESC ) B and SI (ASCII, as ever: ignored), CAN and ESC \\ (no
// string is ever open here: ignored). Anything else is noted
// in unknownSequences(); like the console, it drops an ESC that starts no
// sequence, a sequence broken off (the byte that broke it is shown) and one
// longer than the console passes. It keeps its own Shift-JIS byte tests and
// reads no layout names on purpose: it checks the finder's screen from
// outside, so a fault in the finder's definitions must not reach the model.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class ScreenModel {
  public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    ScreenModel();
    void feed(std::string_view shiftJis);

    // Cells column..column+width-1 of a row (1-based) as UTF-8; a NUL cell
    // and a lone lead byte read as a blank.
    std::string text(int row, int column, int width) const;
    std::string row(int row) const { return text(row, 1, columns); }
    // The same cells as the Shift-JIS bytes they hold.
    std::string bytes(int row, int column, int width) const;
    unsigned char cell(int row, int column) const { return at(row, column).byte; }
    bool reversed(int row, int column) const { return at(row, column).reversed; }
    // '#' for a reversed cell, '.' for a normal one, columns 1 to 80.
    std::string reverseMask(int row) const;

    int cursorRow() const { return cursorRow_; }
    // 81 right after a write into column 80 (the next byte goes to the next row).
    int cursorColumn() const { return cursorColumn_; }
    bool reverseVideo() const { return reverse_; }
    int scrolls() const { return scrolls_; }
    const std::vector<std::string> &unknownSequences() const { return unknown_; }

    // The whole screen, numbered, for failure messages.
    std::string dump() const;

  private:
    struct Cell {
        unsigned char byte = ' ';
        bool reversed = false;
    };
    const Cell &at(int row, int column) const { return cells_[row - 1][column - 1]; }
    void put(unsigned char byte);
    void lineFeed();
    void sequence(const std::string &s);

    std::array<std::array<Cell, columns>, rows> cells_;
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    bool reverse_ = false;
    int scrolls_ = 0;
    std::string pending_; // an escape sequence not yet complete
    std::vector<std::string> unknown_;
};

} // namespace testsupport
